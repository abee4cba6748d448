// Velnor.cs - C# binding of the VELNOR reader library. C# 4 or later
// (.NET Framework 4, Mono, .NET).
//
// VelnorNative declares every export of VELNOR.dll, one method each, named as
// the export. VelnorLibrary and VelnorReader wrap them: a result other than 0
// becomes a VelnorException carrying the code and its meaning.
//
//     using (var velnor = new VelnorLibrary())      // StopComm on Dispose
//     {
//         velnor.AddRoute(1, "127.0.0.1");           // machine number 1 over TCP port 5010
//                                                    // (or velnor.OpenSerial(3): COM3)
//         var reader = velnor.Reader(1);
//         Console.WriteLine(reader.ReadVersion());
//         byte[] data = reader.ReadManyBlock(0, 16); // 64 bytes
//     }
//
// Routes and readiness: the library takes commands once a link is open or a
// route is registered. StopComm, and every OpenComm (also one that fails),
// leave the routes listed but unable to make the library ready: routed calls
// return 9 until the next AddIPList. A VelnorLibrary keeps the routes it
// registered and follows that rule for you: OpenSerial and OpenUsb (also when
// they fail) put them back, Close and Dispose take them off the library's
// list, and adding a route it already holds puts them all back, listed once.
// So each using block registers its own routes.
//
// Versions: VelnorLibrary.BindingVersion is the library version this file was
// made for; VelnorLibrary.DllFileVersion() reads the loaded VELNOR.dll's from
// its version resource. Log both.
//
// Windows: keep VELNOR.dll beside the program; the 32-bit DLL needs an x86
// process, the 64-bit build an x64 one. Mono on Linux maps the name to
// libvelnor.so.1 with <dllmap dll="VELNOR.dll" target="libvelnor.so.1"/> in
// the program's .config file. The library keeps one state per process and
// runs calls from several threads one at a time; the wrapper keeps its own
// routes under a lock of its own.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;

namespace Velnor
{
    /// <summary>The exports of the library. Every function but StopComm
    /// returns a result code (VelnorResult); outputs are written only when it
    /// is 0. StdCall is the 32-bit DLL's convention and is ignored on x64.</summary>
    public static class VelnorNative
    {
        public const string Dll = "VELNOR.dll";

        // port 1..999: serial port COMport; 1000 and above: the USB reader.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int OpenComm(int port);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern void StopComm();

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int InitIPList();

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int AddIPList(int macNo, [MarshalAs(UnmanagedType.LPStr)] string address);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetLED(int macNo, int on);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetBell(int macNo, int on);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int AutoBell(int macNo, int on);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetAutoRead(int macNo, int on);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetReg(int macNo, byte reg, int value);

        // text: new StringBuilder(128) at least.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int ReadVersion(int macNo, StringBuilder text);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int SetNewMacNo(int macNo, int newMacNo);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int GetMacNo(out int macNo);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int ResetTCPIP(int macNo);

        // uids: 64 bytes; count: whole 8-byte identifiers.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int ReadUID(int macNo, out int count, [Out] byte[] uids);

        // data: 4 bytes.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int ReadBlock(int macNo, int block, out int status, [Out] byte[] data);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int WriteBlock(int macNo, int block, [In] byte[] data);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int LockBlock(int macNo, int block);

        // data: 4 * count bytes; first + count at most 243.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int ReadManyBlock(int macNo, int first, int count, [Out] byte[] data);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]
        public static extern int WriteManyBlock(int macNo, int first, int count, [In] byte[] data);
    }

    /// <summary>Result codes of the library's functions.</summary>
    public enum VelnorResult
    {
        Ok = 0,
        Argument = 1,
        NoReply = 2,
        BadReply = 3,
        Reader = 4,
        Machine = 5,
        NotReady = 9,
    }

    /// <summary>A library call that did not return 0: the function, the code,
    /// its meaning in words, the machine number it addressed (or null) and,
    /// where the wrapper knows more, a detail: the argument out of range with
    /// its range, the route or link the request took, or that it had neither
    /// (the library then sends nothing).</summary>
    public class VelnorException : Exception
    {
        public string Function { get; private set; }
        public int Code { get; private set; }
        public string Meaning { get; private set; }
        public string Detail { get; private set; }
        public int? MacNo { get; private set; }

        public VelnorException(string function, int code, string meaning = null, string detail = null,
                               int? macNo = null)
            : base(Describe(function, code, meaning ?? ResultText(code), detail, macNo))
        {
            Function = function;
            Code = code;
            Meaning = meaning ?? ResultText(code);
            Detail = detail;
            MacNo = macNo;
        }

        /// <summary>The code as a VelnorResult, or null for a code the wrapper does not know.</summary>
        public VelnorResult? Result
        {
            get { return Enum.IsDefined(typeof(VelnorResult), Code) ? (VelnorResult?)Code : null; }
        }

        static string Describe(string function, int code, string meaning, string detail, int? macNo)
        {
            return function + (macNo.HasValue ? " (machine number " + macNo.Value + ")" : "") + ": result " + code
                   + ": " + meaning + (detail != null ? "; " + detail : "");
        }

        /// <summary>The meaning of a result code, as velnor.h words it.</summary>
        public static string ResultText(int code)
        {
            switch (code)
            {
                case 0: return "success";
                case 1: return "argument out of range, or the link could not be opened";
                case 2: return "no reply from the reader within its wait";
                case 3: return "bad reply (malformed, incomplete, of the wrong length or from another reader), "
                             + "or a network failure (nothing listening, no answer over the network)";
                case 4: return "the reader reported a failure: no tag, a bad block status, "
                             + "or a write or lock not acknowledged";
                case 5: return "machine number out of range";
                case 9: return "not ready: no link open, and no route added since the last StopComm, OpenComm or InitIPList";
                default: return "unknown result code";
            }
        }

        /// <summary>AddIPList gives codes 1 to 3 meanings of their own.</summary>
        public static string RouteText(int code)
        {
            switch (code)
            {
                case 1: return "machine number 0 is refused (256 routes machine number 0)";
                case 2: return "the route list is full";
                case 3: return "the address text is empty or invalid";
                default: return ResultText(code);
            }
        }
    }

    /// <summary>The library: links, routes and machine-number discovery.
    /// Dispose closes the link (StopComm) and takes this object's routes off
    /// the library's list.</summary>
    public sealed class VelnorLibrary : IDisposable
    {
        /// <summary>The version of the library this binding was made for
        /// (velnor.h's VELNOR_VERSION_STRING).</summary>
        public const string BindingVersion = "1.2.0";

        public const int MaxMacNo = 255;
        public const int MaxBlock = 243;   // single blocks 0..243
        public const int RunEnd = 243;     // runs: first + count at most 243
        public const int BlockSize = 4;
        public const int UsbPort = 1000;

        // One library state per process, whatever the number of wrappers.
        internal static readonly object Gate = new object();

        // The routes registered through this object, in registration order.
        readonly List<KeyValuePair<int, string>> routes = new List<KeyValuePair<int, string>>();

        // The link opened through this object ("COM3", "the USB link"), or null,
        // and the velnor tool's option for it ("--port 3", "--usb").
        string link, linkOption;

        internal static void Check(string function, int code, string meaning = null, string detail = null)
        {
            if (code != 0) throw new VelnorException(function, code, meaning, detail);
        }

        // The library's ranges: it gives 1 for an argument out of range, but 5
        // for the machine number of a tag function.
        static readonly string[] TagFunctions =
            { "ReadUID", "ReadBlock", "WriteBlock", "LockBlock", "ReadManyBlock", "WriteManyBlock" };

        internal static string OutOfRange(string function, int code, int macNo, VelnorRange[] others)
        {
            var found = new List<string>();
            int macCode = Array.IndexOf(TagFunctions, function) >= 0 ? (int)VelnorResult.Machine : (int)VelnorResult.Argument;
            if (code == macCode && (macNo < 0 || macNo > MaxMacNo))
                found.Add("machine number " + macNo + " is out of range (0.." + MaxMacNo + ")");
            foreach (var range in others)
                if (code == (int)VelnorResult.Argument && (range.Value < range.Low || range.Value > range.High))
                    found.Add(range.What + " " + range.Value + " is out of range (" + range.Low + ".." + range.High + ")");
            return found.Count > 0 ? string.Join("; ", found.ToArray()) : null;
        }

        /// <summary>The velnor command line that asks the reader the way the
        /// failed call did and says why it does not answer.</summary>
        static string WhyCommand(string linkOption, string function, int macNo)
        {
            return "; to find out why, run: velnor " + linkOption + " "
                   + (function == "GetMacNo" ? "get-mac" : "version " + macNo);
        }

        /// <summary>What this object knows of a failed call for macNo: the
        /// arguments out of range, or the way the request took and the velnor
        /// command that tells why it failed there, or that it had none (no
        /// route and no link: the library sent nothing).</summary>
        internal string Explain(string function, int code, int macNo, VelnorRange[] others)
        {
            if (code == (int)VelnorResult.Argument || code == (int)VelnorResult.Machine)
                return OutOfRange(function, code, macNo, others);
            if (code != (int)VelnorResult.NoReply && code != (int)VelnorResult.BadReply) return null;
            lock (Gate)
            {
                foreach (var route in routes)
                    if ((route.Key & 0xFF) == (macNo & 0xFF))
                        // The tool routes machine numbers 1 to 255.
                        return "machine number " + macNo + " is routed to " + route.Value + " (TCP port 5010)"
                               + ((macNo & 0xFF) != 0 ? WhyCommand("--route " + macNo + "=" + route.Value, function, macNo) : "");
                if (link != null) return "machine number " + macNo + " went over " + link + WhyCommand(linkOption, function, macNo);
            }
            if (code == (int)VelnorResult.NoReply)
                return "machine number " + macNo + " has no route and no serial or USB link is open, so nothing was "
                       + "sent: open a link (OpenSerial, OpenUsb) or add a route (AddRoute) first";
            return null;
        }

        /// <summary>The device that serial port COMport is: \\.\COMport on
        /// Windows; on Linux the device named by VELNOR_COMport, else
        /// /dev/ttyS(port-1).</summary>
        public static string SerialDevice(int port)
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT) return @"\\.\COM" + port;
            string configured = Environment.GetEnvironmentVariable("VELNOR_COM" + port);
            return string.IsNullOrEmpty(configured) ? "/dev/ttyS" + (port - 1) : configured;
        }

        /// <summary>Opens serial port COMport (1..999), and puts this object's
        /// routes back, also when the port does not open.</summary>
        public void OpenSerial(int port)
        {
            if (port < 1 || port >= UsbPort) throw new ArgumentOutOfRangeException("port", port, "serial ports are 1..999");
            Check("OpenComm", Open(port, "COM" + port, "--port " + port), null, "COM" + port + " is " + SerialDevice(port)
                  + ": missing, used by another program, or not permitted to this user");
        }

        /// <summary>Opens the USB reader through the vendor's USBXpress library,
        /// and puts this object's routes back, also when it does not open.</summary>
        public void OpenUsb()
        {
            Check("OpenComm", Open(UsbPort, "the USB link", "--usb"), null, "the USB reader (device 0 through SiUSBXp) could not be opened");
        }

        // OpenComm leaves routes unable to make the library ready, and a failed
        // one leaves it not ready: this object's routes go back in either way,
        // so they keep working whatever became of the link.
        int Open(int port, string linkName, string toolOption)
        {
            lock (Gate)
            {
                int code = VelnorNative.OpenComm(port);
                link = code == 0 ? linkName : null;
                linkOption = toolOption;
                PutBackRoutes();
                return code;
            }
        }

        // This object's routes listed again, once each; called holding Gate.
        void PutBackRoutes()
        {
            if (routes.Count == 0) return;
            VelnorNative.InitIPList();
            foreach (var route in routes)
            {
                int code = VelnorNative.AddIPList(route.Key, route.Value);
                if (code != 0) throw new VelnorException("AddIPList", code, VelnorException.RouteText(code));
            }
        }

        /// <summary>Closes the serial or USB link (StopComm) and takes this
        /// object's routes off the library's list (InitIPList), so nothing of
        /// this session stays listed. Until a link is opened again (which puts
        /// the routes back) or a route is added, calls fail with 9.</summary>
        public void Close()
        {
            lock (Gate)
            {
                VelnorNative.StopComm();
                link = null;
                if (routes.Count > 0) VelnorNative.InitIPList();
            }
        }

        public void Dispose()
        {
            Close();
        }

        /// <summary>Empties the library's route list (InitIPList); this object
        /// forgets its routes.</summary>
        public void ClearRoutes()
        {
            lock (Gate)
            {
                VelnorNative.InitIPList();
                routes.Clear();
            }
        }

        /// <summary>Requests for machine number macNo go over TCP to port 5010 of
        /// address, and the library is ready for them. The first route of a
        /// machine number wins. A route this object already holds is not listed
        /// twice: adding it again puts this object's routes back, which makes
        /// them ready again after Close.</summary>
        public void AddRoute(int macNo, string address)
        {
            var route = new KeyValuePair<int, string>(macNo, address);
            int code;
            lock (Gate)
            {
                if (routes.Contains(route))
                {
                    PutBackRoutes();
                    return;
                }
                code = VelnorNative.AddIPList(macNo, address);
                if (code == 0) routes.Add(route);
            }
            if (code != 0) throw new VelnorException("AddIPList", code, VelnorException.RouteText(code));
        }

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
        static extern IntPtr GetModuleHandleW(string moduleName);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
        static extern int GetModuleFileNameW(IntPtr module, StringBuilder fileName, int size);

        /// <summary>The file version of the loaded VELNOR.dll, from its version
        /// resource ("1.2.0.0"): Windows reads it from the module's file
        /// (GetFileVersionInfo, VerQueryValue). Null where there is none: on
        /// Linux (libvelnor.so), or a DLL without one. Loads the DLL if no call
        /// has yet.</summary>
        public static string DllFileVersion()
        {
            if (Environment.OSVersion.Platform != PlatformID.Win32NT) return null;
            Marshal.Prelink(typeof(VelnorNative).GetMethod("StopComm"));  // loads VELNOR.dll, calls nothing
            IntPtr module = GetModuleHandleW(VelnorNative.Dll);
            var path = new StringBuilder(32768);
            if (module == IntPtr.Zero || GetModuleFileNameW(module, path, path.Capacity) == 0) return null;
            FileVersionInfo info = FileVersionInfo.GetVersionInfo(path.ToString());
            if (info.FileVersion == null) return null;
            return info.FileMajorPart + "." + info.FileMinorPart + "." + info.FileBuildPart + "." + info.FilePrivatePart;
        }

        /// <summary>The machine number of the reader that answers on 255.</summary>
        public int GetMacNo()
        {
            int macNo, code;
            lock (Gate) code = VelnorNative.GetMacNo(out macNo);
            if (code != 0)
                throw new VelnorException("GetMacNo", code, null, Explain("GetMacNo", code, MaxMacNo, new VelnorRange[0]),
                                          MaxMacNo);
            return macNo;
        }

        /// <summary>The reader of machine number macNo; its errors say what
        /// this object knows of its route or link.</summary>
        public VelnorReader Reader(int macNo)
        {
            return new VelnorReader(macNo, this);
        }
    }

    /// <summary>An argument the library holds to a range, for the words of an
    /// error.</summary>
    public struct VelnorRange
    {
        public string What;
        public int Value, Low, High;

        public VelnorRange(string what, int value, int low, int high)
        {
            What = what;
            Value = value;
            Low = low;
            High = high;
        }
    }

    /// <summary>One reader, addressed by its machine number.</summary>
    public sealed class VelnorReader
    {
        public int MacNo { get; private set; }

        // The library object whose routes and link the errors name, or null.
        readonly VelnorLibrary library;

        public VelnorReader(int macNo) : this(macNo, null)
        {
        }

        internal VelnorReader(int macNo, VelnorLibrary library)
        {
            MacNo = macNo;
            this.library = library;
        }

        delegate int Call();

        void Run(string function, Call call, params VelnorRange[] others)
        {
            int code;
            lock (VelnorLibrary.Gate) code = call();
            if (code == 0) return;
            string detail = library != null ? library.Explain(function, code, MacNo, others)
                                             : VelnorLibrary.OutOfRange(function, code, MacNo, others);
            throw new VelnorException(function, code, null, detail, MacNo);
        }

        static VelnorRange Block(int block)
        {
            return new VelnorRange("block", block, 0, VelnorLibrary.MaxBlock);
        }

        // The four switches share one control byte in the library: each call
        // sends all four, and SetLED or SetBell clears the automatic bell.
        public void SetLED(bool on) { Run("SetLED", () => VelnorNative.SetLED(MacNo, on ? 1 : 0)); }
        public void SetBell(bool on) { Run("SetBell", () => VelnorNative.SetBell(MacNo, on ? 1 : 0)); }
        public void AutoBell(bool on) { Run("AutoBell", () => VelnorNative.AutoBell(MacNo, on ? 1 : 0)); }
        public void SetAutoRead(bool on) { Run("SetAutoRead", () => VelnorNative.SetAutoRead(MacNo, on ? 1 : 0)); }

        /// <summary>Register reg to value (0..8).</summary>
        public void SetReg(byte reg, int value)
        {
            Run("SetReg", () => VelnorNative.SetReg(MacNo, reg, value), new VelnorRange("register value", value, 0, 8));
        }

        public string ReadVersion()
        {
            var text = new StringBuilder(256);  // the library writes at most 128 bytes
            Run("ReadVersion", () => VelnorNative.ReadVersion(MacNo, text));
            return text.ToString();
        }

        /// <summary>Gives the reader a new machine number; this object follows it.</summary>
        public void SetNewMacNo(int newMacNo)
        {
            Run("SetNewMacNo", () => VelnorNative.SetNewMacNo(MacNo, newMacNo),
                new VelnorRange("new machine number", newMacNo, 0, VelnorLibrary.MaxMacNo));
            MacNo = newMacNo;
        }

        public void ResetTCPIP() { Run("ResetTCPIP", () => VelnorNative.ResetTCPIP(MacNo)); }

        /// <summary>The 8-byte identifiers of the tags in the field.</summary>
        public byte[][] ReadUID()
        {
            var raw = new byte[64];
            int count = 0;
            Run("ReadUID", () => VelnorNative.ReadUID(MacNo, out count, raw));
            var uids = new byte[Math.Min(count, 8)][];
            for (int i = 0; i < uids.Length; i++)
            {
                uids[i] = new byte[8];
                Array.Copy(raw, 8 * i, uids[i], 0, 8);
            }
            return uids;
        }

        /// <summary>The block's 4 bytes.</summary>
        public byte[] ReadBlock(int block)
        {
            int status;
            return ReadBlock(block, out status);
        }

        /// <summary>The block's 4 bytes and its status as the reader reported it:
        /// 0 or 1 (the library judges no more of it), or -128..-1 for a status
        /// byte of 0x80..0xFF.</summary>
        public byte[] ReadBlock(int block, out int status)
        {
            var data = new byte[VelnorLibrary.BlockSize];
            int s = 0;
            Run("ReadBlock", () => VelnorNative.ReadBlock(MacNo, block, out s, data), Block(block));
            status = s;
            return data;
        }

        public void WriteBlock(int block, byte[] data)
        {
            if (data == null || data.Length != VelnorLibrary.BlockSize)
                throw new ArgumentException("a block holds 4 bytes", "data");
            Run("WriteBlock", () => VelnorNative.WriteBlock(MacNo, block, data), Block(block));
        }

        public void LockBlock(int block) { Run("LockBlock", () => VelnorNative.LockBlock(MacNo, block), Block(block)); }

        // The library's rule for runs, applied before any buffer is made:
        // first block 0..243 and first + count at most 243, else code 1.
        void CheckRun(string function, int first, int count)
        {
            if (first < 0 || first > VelnorLibrary.MaxBlock || (long)first + count > VelnorLibrary.RunEnd)
                throw new VelnorException(function, (int)VelnorResult.Argument, null,
                    "a run from block " + first + " of " + count + " blocks; runs lie within blocks 0.."
                    + (VelnorLibrary.RunEnd - 1), MacNo);
        }

        /// <summary>Blocks first..first+count-1 (ending at 242), 4 bytes each;
        /// the library tries each block up to 11 times.</summary>
        public byte[] ReadManyBlock(int first, int count)
        {
            CheckRun("ReadManyBlock", first, count);
            // A count of 0 or less reads nothing, but the library still says
            // whether it is ready.
            var data = count > 0 ? new byte[VelnorLibrary.BlockSize * count] : null;
            Run("ReadManyBlock", () => VelnorNative.ReadManyBlock(MacNo, first, count, data));
            return data ?? new byte[0];
        }

        /// <summary>Writes whole blocks from first on (ending at 242).</summary>
        public void WriteManyBlock(int first, byte[] data)
        {
            if (data == null || data.Length == 0 || data.Length % VelnorLibrary.BlockSize != 0)
                throw new ArgumentException("data must be whole 4-byte blocks", "data");
            int count = data.Length / VelnorLibrary.BlockSize;
            CheckRun("WriteManyBlock", first, count);
            Run("WriteManyBlock", () => VelnorNative.WriteManyBlock(MacNo, first, count, data));
        }

        /// <summary>The tag's whole memory, blocks 0..243 (976 bytes): runs end
        /// at 242, so the last block is read on its own.</summary>
        public byte[] Dump()
        {
            var memory = new byte[(VelnorLibrary.MaxBlock + 1) * VelnorLibrary.BlockSize];
            ReadManyBlock(0, VelnorLibrary.RunEnd).CopyTo(memory, 0);
            ReadBlock(VelnorLibrary.MaxBlock).CopyTo(memory, VelnorLibrary.RunEnd * VelnorLibrary.BlockSize);
            return memory;
        }
    }
}

// Test of the C# binding against libvelnor.so and the simulator, run by Mono.
//
// Runs inside `velnor-sim --serial com3 --tcp ADDR,mac=20 -- mono
// velnor_test.exe`: the serial reader is machine number 1 on COM3, the
// network reader machine number 20 on ADDR (VELNOR_SIM_TCP).
// velnor_test.exe.config maps VELNOR.dll to libvelnor.so.1. Prints each
// failed check and "N passed, N failed"; exits 1 when a check failed.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net.Sockets;
using System.Text;
using Velnor;

static class VelnorTest
{
    static int passed, failed;
    static string current = "";

    static void Check(bool ok, string what)
    {
        if (ok) { passed++; return; }
        failed++;
        Console.WriteLine("FAIL [" + current + "] " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(expected, actual),
              what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static void Bytes(byte[] expected, byte[] actual, string what)
    {
        Check(actual != null && expected.SequenceEqual(actual),
              what + ": expected " + Hex(expected) + ", got " + Hex(actual));
    }

    static string Hex(byte[] data)
    {
        return data == null ? "null" : BitConverter.ToString(data).Replace("-", "");
    }

    // Runs call, which must throw a VelnorException; returns it (or null).
    static VelnorException Fails(Action call, string function, int code, string what)
    {
        try
        {
            call();
            Check(false, what + ": no exception, expected " + function + " result " + code);
        }
        catch (VelnorException e)
        {
            Equal(code, e.Code, what + ": code");
            Equal(function, e.Function, what + ": function");
            string where = function + (e.MacNo.HasValue ? " (machine number " + e.MacNo.Value + ")" : "");
            Check(e.Message.StartsWith(where + ": result " + code + ": " + e.Meaning)
                  && (e.Detail == null || e.Message.EndsWith("; " + e.Detail)),
                  what + ": message '" + e.Message + "'");
            return e;
        }
        catch (Exception e)
        {
            Check(false, what + ": " + e.GetType().Name + " instead of VelnorException: " + e.Message);
        }
        return null;
    }

    // The simulator's control port: one line each way.
    sealed class Sim
    {
        readonly StreamReader reader;
        readonly StreamWriter writer;

        public Sim()
        {
            string[] control = Environment.GetEnvironmentVariable("VELNOR_SIM_CONTROL").Split(':');
            var client = new TcpClient(control[0], int.Parse(control[1]));
            var stream = client.GetStream();
            reader = new StreamReader(stream, Encoding.ASCII);
            writer = new StreamWriter(stream, Encoding.ASCII) { AutoFlush = true, NewLine = "\n" };
        }

        public string Do(string line)
        {
            writer.WriteLine(line);
            string reply = reader.ReadLine() ?? "";
            if (!reply.StartsWith("ok")) throw new InvalidOperationException("control '" + line + "': " + reply);
            return reply.Length > 3 ? reply.Substring(3) : "";
        }
    }

    static int Main()
    {
        string tcp = Environment.GetEnvironmentVariable("VELNOR_SIM_TCP");
        var sim = new Sim();
        // Link name -> simulator endpoint and machine number.
        var links = new[] { new { Name = "serial", Endpoint = "com3", Mac = 1 },
                            new { Name = "network", Endpoint = tcp, Mac = 20 } };
        using (var velnor = new VelnorLibrary())
        {
            Action fresh = () =>
            {
                velnor.OpenSerial(3);
                velnor.ClearRoutes();
                velnor.AddRoute(20, tcp);
                foreach (var link in links) sim.Do("reset " + link.Endpoint);
            };

            foreach (var link in links)
            {
                current = link.Name;
                fresh();
                var reader = velnor.Reader(link.Mac);

                // Reading: the version text, the tags, a block.
                sim.Do("set " + link.Endpoint + " version Reader " + link.Name);
                Equal("Reader " + link.Name, reader.ReadVersion(), "ReadVersion");
                var uids = reader.ReadUID();
                Equal(2, uids.Length, "ReadUID count");
                Bytes(new byte[] { 0xE0, 0x04, 0x01, 0, 0, 0, 0, 0x02 }, uids.Length == 2 ? uids[1] : null, "second UID");
                sim.Do("block " + link.Endpoint + " 0 7 01020304");
                Bytes(new byte[] { 1, 2, 3, 4 }, reader.ReadBlock(7), "ReadBlock 7");

                // Writing: what the reader holds afterwards, then a lock.
                reader.WriteBlock(10, Encoding.ASCII.GetBytes("VELN"));
                Equal("56454C4E unlocked", sim.Do("get " + link.Endpoint + " block 0 10"), "block 10 after WriteBlock");
                reader.LockBlock(10);
                int status;
                Bytes(Encoding.ASCII.GetBytes("VELN"), reader.ReadBlock(10, out status), "ReadBlock 10");
                Equal(1, status, "status of the locked block");
                Fails(() => reader.WriteBlock(10, new byte[4]), "WriteBlock", 4, "write to a locked block");

                // Runs: 20 blocks written and read back, the whole memory.
                var data = Enumerable.Range(0x30, 80).Select(b => (byte)b).ToArray();
                reader.WriteManyBlock(200, data);
                Equal("7C7D7E7F unlocked", sim.Do("get " + link.Endpoint + " block 0 219"), "block 219 after the run");
                Bytes(data, reader.ReadManyBlock(200, 20), "ReadManyBlock 200..219");
                var memory = reader.Dump();
                Equal(976, memory.Length, "Dump length");
                Bytes(data, memory.Skip(800).Take(80).ToArray(), "Dump 200..219");

                // Control commands reach the reader.
                reader.SetReg(0x21, 8);
                Equal("08", sim.Do("get " + link.Endpoint + " reg 0x21"), "register 0x21");
                reader.AutoBell(true);
                Check(sim.Do("get " + link.Endpoint + " state").Contains("ctrl=10 "), "AutoBell sets 0x10");
                reader.AutoBell(false);
            }

            // Runs outside the blocks: code 1 before any buffer or request.
            current = "runs out of range";
            fresh();
            sim.Do("log com3 clear");
            var serial = velnor.Reader(1);
            var runs = new[] {
                new { First = 0, Count = 500000000 },           // 2 GB if allocated first
                new { First = 0, Count = int.MaxValue },        // 4 * count wraps in 32 bits
                new { First = int.MaxValue, Count = int.MaxValue },  // first + count wraps in 32 bits
                new { First = 241, Count = 3 },
                new { First = 243, Count = 1 },
                new { First = 244, Count = 0 },
                new { First = -1, Count = 1 },
            };
            foreach (var run in runs)
            {
                long before = GC.GetAllocatedBytesForCurrentThread();
                var e = Fails(() => serial.ReadManyBlock(run.First, run.Count), "ReadManyBlock", 1,
                              "ReadManyBlock(" + run.First + ", " + run.Count + ")");
                long allocated = GC.GetAllocatedBytesForCurrentThread() - before;
                Check(allocated < 64 * 1024, "ReadManyBlock(" + run.First + ", " + run.Count + ") allocated " + allocated + " bytes");
                Check(e == null || e.Meaning == VelnorException.ResultText(1), "meaning of code 1");
            }
            Fails(() => serial.WriteManyBlock(240, new byte[16]), "WriteManyBlock", 1, "WriteManyBlock(240, 4 blocks)");
            Fails(() => serial.WriteManyBlock(-1, new byte[4]), "WriteManyBlock", 1, "WriteManyBlock(-1, 1 block)");
            Equal(0, serial.ReadManyBlock(243, 0).Length, "empty run at 243");
            Equal(0, serial.ReadManyBlock(5, -3).Length, "negative count");
            Equal("0", sim.Do("log com3"), "requests sent for refused and empty runs");

            // Error codes, each with the meaning velnor.h gives it.
            current = "error codes";
            // The detail: what the wrapper knows beyond the code (null: nothing).
            var cases = new[] {
                new { Control = "", Call = (Action)(() => velnor.Reader(9).ReadVersion()), Function = "ReadVersion", Code = 2,
                      Detail = "machine number 9 went over COM3; to find out why, run: velnor --port 3 version 9" },
                new { Control = "fault com3 malformed", Call = (Action)(() => serial.ReadVersion()), Function = "ReadVersion", Code = 3,
                      Detail = "machine number 1 went over COM3; to find out why, run: velnor --port 3 version 1" },
                new { Control = "fault " + tcp + " refuse", Call = (Action)(() => velnor.Reader(20).ReadVersion()), Function = "ReadVersion", Code = 3,
                      Detail = "machine number 20 is routed to " + tcp + " (TCP port 5010); to find out why, run: velnor --route 20=" + tcp + " version 20" },
                // A silent reader on the network: no answer within the second.
                new { Control = "fault " + tcp + " silence count=1", Call = (Action)(() => velnor.Reader(20).ReadBlock(0)), Function = "ReadBlock", Code = 3,
                      Detail = "machine number 20 is routed to " + tcp + " (TCP port 5010); to find out why, run: velnor --route 20=" + tcp + " version 20" },
                new { Control = "tags com3 clear", Call = (Action)(() => serial.ReadUID()), Function = "ReadUID", Code = 4,
                      Detail = (string)null },
                new { Control = "", Call = (Action)(() => velnor.Reader(256).ReadBlock(0)), Function = "ReadBlock", Code = 5,
                      Detail = "machine number 256 is out of range (0..255)" },
                new { Control = "", Call = (Action)(() => serial.ReadBlock(244)), Function = "ReadBlock", Code = 1,
                      Detail = "block 244 is out of range (0..243)" },
                new { Control = "", Call = (Action)(() => velnor.Reader(300).SetLED(true)), Function = "SetLED", Code = 1,
                      Detail = "machine number 300 is out of range (0..255)" },
                new { Control = "", Call = (Action)(() => serial.SetReg(1, 9)), Function = "SetReg", Code = 1,
                      Detail = "register value 9 is out of range (0..8)" },
            };
            foreach (var c in cases)
            {
                fresh();
                if (c.Control != "") sim.Do(c.Control);
                var e = Fails(c.Call, c.Function, c.Code, c.Function + " result " + c.Code + " " + c.Control);
                if (e != null)
                {
                    Equal(VelnorException.ResultText(c.Code), e.Meaning, "meaning of " + c.Code);
                    Equal((VelnorResult)c.Code, e.Result, "code as VelnorResult");
                    Equal(c.Detail, e.Detail, "detail of " + c.Function + " result " + c.Code + " " + c.Control);
                }
            }
            Check(VelnorException.ResultText(3).Contains("network failure"), "code 3 names network failures");
            Equal("unknown result code", VelnorException.ResultText(42), "text of an unknown code");
            Equal(null, new VelnorException("X", 42).Result, "unknown code as VelnorResult");

            var route = Fails(() => velnor.AddRoute(0, "127.0.0.1"), "AddIPList", 1, "route for machine number 0");
            if (route != null) Equal("machine number 0 is refused (256 routes machine number 0)", route.Meaning, "AddIPList meaning of 1");
            route = Fails(() => velnor.AddRoute(5, "not an address"), "AddIPList", 3, "route to no address");
            if (route != null) Equal("the address text is empty or invalid", route.Meaning, "AddIPList meaning of 3");

            var open = Fails(() => velnor.OpenSerial(99), "OpenComm", 1, "OpenComm(99)");
            if (open != null) Check(open.Message.Contains("COM99 is /nonexistent/velnor-com99"), "OpenComm names the device: " + open.Message);

            velnor.Close();
            Fails(() => serial.ReadVersion(), "ReadVersion", 9, "after StopComm");
            // No route and no link: the library returns 2 at once, having sent
            // nothing, and the error says so.
            velnor.AddRoute(20, tcp);
            var unrouted = Fails(() => velnor.Reader(7).ReadVersion(), "ReadVersion", 2, "no route, no link");
            if (unrouted != null)
            {
                Equal(7, unrouted.MacNo, "machine number of the error");
                Check(unrouted.Message.StartsWith("ReadVersion (machine number 7): result 2: ")
                      && unrouted.Detail.StartsWith("machine number 7 has no route and no serial or USB link is open, so nothing was sent"),
                      "no route, no link: " + unrouted.Message);
            }
            velnor.Close();
            Fails(() => serial.ReadManyBlock(0, 0), "ReadManyBlock", 9, "empty run after StopComm");

            // StopComm and every OpenComm leave the library's routes unable to
            // make it ready; the wrapper puts its own back when it opens a link.
            var network = velnor.Reader(20);
            Action failedOpen = () => Fails(() => velnor.OpenSerial(99), "OpenComm", 1, "OpenComm(99)");
            Action openSerial = () => velnor.OpenSerial(3);
            Action routeAgain = () => velnor.AddRoute(20, tcp);
            var routeCases = new[] {
                // steps, then the code of ReadVersion of the network reader (20) and of the serial one (1)
                new { Name = "open, close, open again", Steps = new Action[] { velnor.Close, openSerial }, Network = 0, Serial = 0 },
                new { Name = "close, open USB", Steps = new Action[] { velnor.Close, velnor.OpenUsb }, Network = 0, Serial = 0 },
                new { Name = "failed open", Steps = new Action[] { failedOpen }, Network = 0, Serial = 2 },
                new { Name = "close, failed open", Steps = new Action[] { velnor.Close, failedOpen }, Network = 0, Serial = 2 },
                new { Name = "close", Steps = new Action[] { velnor.Close }, Network = 9, Serial = 9 },
                new { Name = "close, route again", Steps = new Action[] { velnor.Close, routeAgain }, Network = 0, Serial = 2 },
                new { Name = "clear, close, open", Steps = new Action[] { velnor.ClearRoutes, velnor.Close, openSerial }, Network = 2, Serial = 0 },
            };
            foreach (var c in routeCases)
            {
                current = "routes: " + c.Name;
                fresh();
                foreach (var step in c.Steps) step();
                foreach (var r in new[] { new { Reader = network, Code = c.Network }, new { Reader = serial, Code = c.Serial } })
                {
                    var reader = r.Reader;
                    if (r.Code == 0) Equal("VELNOR-SIM 1.0", reader.ReadVersion(), "ReadVersion of " + reader.MacNo);
                    else Fails(() => reader.ReadVersion(), "ReadVersion", r.Code, "ReadVersion of " + reader.MacNo);
                }
            }

            // using blocks in a row, each registering its route: each works,
            // and the library's list (128 routes) never fills with old ones.
            current = "using blocks in a row";
            velnor.Close();
            for (int session = 0; session < 130; session++)
            {
                using (var block = new VelnorLibrary())
                {
                    block.AddRoute(20, tcp);
                    block.AddRoute(20, tcp);  // held already: listed once
                    if (session == 0 || session == 129)
                        Equal("VELNOR-SIM 1.0", block.Reader(20).ReadVersion(), "ReadVersion in block " + session);
                }
            }
            Fails(() => network.ReadVersion(), "ReadVersion", 9, "after the last block");

            // libvelnor.so carries no version resource.
            current = "versions";
            Equal(null, VelnorLibrary.DllFileVersion(), "DllFileVersion on Linux");

            // Machine numbers and the USB link.
            current = "machine numbers";
            fresh();
            serial.SetNewMacNo(7);
            Equal(7, serial.MacNo, "MacNo follows SetNewMacNo");
            Equal(7, velnor.GetMacNo(), "GetMacNo");
            current = "usb";
            velnor.OpenUsb();
            Equal("VELNOR-SIM 1.0", velnor.Reader(1).ReadVersion(), "ReadVersion over USB");
            // The USB form carries no machine number: every number reaches the one reader.
            Equal("VELNOR-SIM 1.0", velnor.Reader(9).ReadVersion(), "ReadVersion of machine number 9 over USB");
        }

        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}

// The kit's C# example: a serial or USB reader, a network reader and a run of
// blocks through bindings/csharp/Velnor.cs. A failed call throws a VelnorException,
// whose message says it in the binding's words.
//
//   Example [ADDRESS [PORT]]
//
// ADDRESS: the network reader, machine number 1 on TCP port 5010 of that IPv4
// address; 127.0.0.1 when not given, where the simulator kit's
// `velnor-sim.exe --tcp 127.0.0.1` serves one. PORT: a reader with machine
// number 1, asked first: 1 to 999 on serial port COM<PORT> (OpenSerial), 1000
// and above the USB reader (OpenUsb); 0 asks none. Exit status 0, or 1 after
// the first failure.
using System;
using System.Text;
using Velnor;

static class Example
{
    const int Reader = 1;  // the machine number of each reader

    static int Main(string[] args)
    {
        string address = args.Length > 0 ? args[0] : "127.0.0.1";
        try
        {
            int port = args.Length > 1 ? int.Parse(args[1]) : 0;
            if (port > 0)
            {
                using (var velnor = new VelnorLibrary())  // StopComm when done
                {
                    string link;
                    if (port >= VelnorLibrary.UsbPort)
                    {
                        velnor.OpenUsb();
                        link = "USB";
                    }
                    else
                    {
                        velnor.OpenSerial(port);
                        link = "COM" + port;
                    }
                    var reader = velnor.Reader(Reader);
                    string version = reader.ReadVersion();
                    Console.WriteLine(link + ", reader " + Reader + ": " + version + ", "
                                      + reader.ReadUID().Length + " tag(s)");
                }
            }
            using (var velnor = new VelnorLibrary())
            {
                velnor.AddRoute(Reader, address);
                var reader = velnor.Reader(Reader);
                Console.WriteLine(address + ", reader " + Reader + ": " + reader.ReadVersion());
                reader.WriteManyBlock(8, Encoding.ASCII.GetBytes("0123456789ABCDEF"));
                Console.WriteLine("blocks 8 to 11: " + Encoding.ASCII.GetString(reader.ReadManyBlock(8, 4)));
            }
            return 0;
        }
        catch (VelnorException e)
        {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
    }
}

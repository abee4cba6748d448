{ Test of the Pascal binding against libvelnor.so and the simulator, built
  with Free Pascal in Delphi mode.

  Runs inside `velnor-sim --serial com3 --tcp ADDR,mac=20 -- velnor_test`:
  the serial reader is machine number 1 on COM3, the network reader machine
  number 20 on ADDR (VELNOR_SIM_TCP). Prints each failed check and
  "N passed, N failed"; exits 1 when a check failed. }
program velnor_test;

{$MODE DELPHI}
{$H+}

uses
  SysUtils, Sockets, Velnor;

var
  Passed: Integer = 0;
  Failed: Integer = 0;
  Current: string = '';

procedure Check(Ok: Boolean; const What: string);
begin
  if Ok then
    Inc(Passed)
  else
  begin
    Inc(Failed);
    WriteLn('FAIL [', Current, '] ', What);
  end;
end;

procedure Equal(const Expected, Actual, What: string); overload;
begin
  Check(Expected = Actual, What + ': expected <' + Expected + '>, got <' + Actual + '>');
end;

procedure Equal(Expected, Actual: Integer; const What: string); overload;
begin
  Check(Expected = Actual, What + ': expected ' + IntToStr(Expected) + ', got ' + IntToStr(Actual));
end;

function Hex(const Data: array of Byte): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(Data) do
    Result := Result + IntToHex(Data[I], 2);
end;

function Bytes(const Text: AnsiString): TBytes;
begin
  Result := nil;
  SetLength(Result, Length(Text));
  if Length(Text) > 0 then
    Move(Text[1], Result[0], Length(Text));
end;

{ The simulator's control port: one line each way. }
var
  Control: TSocket;

function Sim(const Line: string): string;
var
  Request: AnsiString;
  C: AnsiChar;
  Reply: AnsiString;
begin
  Request := AnsiString(Line) + #10;
  if fpSend(Control, @Request[1], Length(Request), 0) <> Length(Request) then
    raise Exception.Create('control: send failed');
  Reply := '';
  repeat
    if fpRecv(Control, @C, 1, 0) <> 1 then
      raise Exception.Create('control: connection closed');
    if C <> #10 then
      Reply := Reply + C;
  until C = #10;
  if Copy(Reply, 1, 2) <> 'ok' then
    raise Exception.Create('control ''' + Line + ''': ' + string(Reply));
  Result := string(Copy(Reply, 4, MaxInt));
end;

procedure ConnectSim;
var
  Where: string;
  Address: TInetSockAddr;
  Colon: Integer;
begin
  Where := GetEnvironmentVariable('VELNOR_SIM_CONTROL');
  Colon := LastDelimiter(':', Where);
  FillChar(Address, SizeOf(Address), 0);
  Address.sin_family := AF_INET;
  Address.sin_port := htons(StrToInt(Copy(Where, Colon + 1, MaxInt)));
  Address.sin_addr := StrToNetAddr(Copy(Where, 1, Colon - 1));
  Control := fpSocket(AF_INET, SOCK_STREAM, 0);
  if fpConnect(Control, @Address, SizeOf(Address)) <> 0 then
    raise Exception.Create('cannot reach the simulator at ' + Where);
end;

{ Calls that must fail, as plain procedures (Free Pascal 3.2 has no
  anonymous methods): their arguments are in these variables. }
var
  Target: TVelnorReader;
  ArgFirst, ArgCount, ArgBlock: Integer;
  ArgData: TBytes;

type
  TCall = procedure;

procedure CallReadManyBlock; begin Target.ReadManyBlock(ArgFirst, ArgCount); end;
procedure CallWriteManyBlock; begin Target.WriteManyBlock(ArgFirst, ArgData); end;
procedure CallReadBlock; begin Target.ReadBlock(ArgBlock); end;
procedure CallWriteBlock;
var
  Block: TVelnorBlock;
begin
  FillChar(Block, SizeOf(Block), 0);
  Target.WriteBlock(ArgBlock, Block);
end;
procedure CallSetRegNine; begin Target.SetReg(1, 9); end;
procedure CallReadVersion; begin Target.ReadVersion; end;
procedure CallSetLedOn; begin Target.SetLED(True); end;
procedure CallRouteZero; begin VelnorAddRoute(0, '127.0.0.1'); end;
procedure CallOpenCom99; begin VelnorOpenSerial(99); end;

{ Runs a call that must raise EVelnorError with this function and code;
  returns a copy of the error (nil when none came), for the caller to free. }

function Fails(Call: TCall; const FunctionName: string; Code: Integer; const What: string): EVelnorError;
var
  Where: string;
begin
  Result := nil;
  try
    Call();
    Check(False, What + ': no error, expected ' + FunctionName + ' result ' + IntToStr(Code));
  except
    on E: EVelnorError do
    begin
      Equal(Code, E.Code, What + ': code');
      Equal(FunctionName, E.FunctionName, What + ': function');
      Where := FunctionName;
      if E.HasMacNo then
        Where := Where + ' (machine number ' + IntToStr(E.MacNo) + ')';
      Check((Pos(Where + ': result ' + IntToStr(Code) + ': ' + E.Meaning, E.Message) = 1) and
        ((E.Detail = '') or (Copy(E.Message, Length(E.Message) - Length(E.Detail) - 1, MaxInt) = '; ' + E.Detail)),
        What + ': message ''' + E.Message + '''');
      if E.HasMacNo then
        Result := EVelnorError.CreateFor(E.FunctionName, E.Code, E.MacNo, E.Detail)
      else
        Result := EVelnorError.Create(E.FunctionName, E.Code, E.Meaning, E.Detail);
    end;
    on E: Exception do
      Check(False, What + ': ' + E.ClassName + ' instead of EVelnorError: ' + E.Message);
  end;
end;

var
  Tcp: string;

procedure Fresh;
begin
  VelnorOpenSerial(3);
  VelnorClearRoutes;
  VelnorAddRoute(20, AnsiString(Tcp));
  Sim('reset com3');
  Sim('reset ' + Tcp);
end;

{ Steps between opening and closing, for the routes across close and open. }
procedure StepOpenSerial; begin VelnorOpenSerial(3); end;
procedure StepFailedOpen; begin Fails(CallOpenCom99, 'OpenComm', 1, 'OpenComm(99)').Free; end;
procedure StepRouteAgain; begin VelnorAddRoute(20, AnsiString(Tcp)); end;

{ ReadVersion of reader Mac gives the simulator's text (Code 0) or fails with Code. }
procedure ExpectVersion(Mac, Code: Integer; const What: string);
begin
  Target := TVelnorReader.Create(Mac);
  try
    if Code <> 0 then
      Fails(CallReadVersion, 'ReadVersion', Code, What).Free
    else
      try
        Equal('VELNOR-SIM 1.0', string(Target.ReadVersion), What);
      except
        on E: Exception do
          Check(False, What + ': ' + E.Message);
      end;
  finally
    Target.Free;
  end;
end;

type
  TLink = record
    Name, Endpoint: string;
    Mac: Integer;
  end;
  TRouteCase = record
    Name: string;
    Steps: array[0..2] of TCall;    { up to the first nil }
    Network, Serial: Integer;       { ReadVersion's code on reader 20 and on reader 1 }
  end;
  TRun = record
    First, Count: Integer;
  end;
  TFailure = record
    Control: string;
    Mac, Block: Integer;   { ReadBlock(Block) on reader Mac }
    Code: Integer;
    Detail: string;        { what the wrapper adds to the code }
  end;

const
  Runs: array[0..6] of TRun = (
    (First: 0; Count: 500000000),       { 2 GB if allocated first }
    (First: 0; Count: MaxInt),          { 4 * Count wraps in 32 bits }
    (First: MaxInt; Count: MaxInt),     { First + Count wraps in 32 bits }
    (First: 241; Count: 3),             { runs end at 242 }
    (First: 243; Count: 1),
    (First: 244; Count: 0),
    (First: -1; Count: 1));
  { StopComm and every OpenComm leave the library's routes unable to make it
    ready; the wrapper puts its own back when it opens a link. }
  RouteCases: array[0..6] of TRouteCase = (
    (Name: 'open, close, open again'; Steps: (VelnorClose, StepOpenSerial, nil); Network: 0; Serial: 0),
    (Name: 'close, open USB'; Steps: (VelnorClose, VelnorOpenUsb, nil); Network: 0; Serial: 0),
    (Name: 'failed open'; Steps: (StepFailedOpen, nil, nil); Network: 0; Serial: 2),
    (Name: 'close, failed open'; Steps: (VelnorClose, StepFailedOpen, nil); Network: 0; Serial: 2),
    (Name: 'close'; Steps: (VelnorClose, nil, nil); Network: 9; Serial: 9),
    (Name: 'close, route again'; Steps: (VelnorClose, StepRouteAgain, nil); Network: 0; Serial: 2),
    (Name: 'clear, close, open'; Steps: (VelnorClearRoutes, VelnorClose, StepOpenSerial); Network: 2; Serial: 0));

var
  Links: array[0..1] of TLink;
  Link: TLink;
  Run: TRun;
  RouteCase: TRouteCase;
  Step: TCall;
  Reader, Serial: TVelnorReader;
  Status, I: Integer;
  Data, Memory: TBytes;
  Uids: TVelnorUIDs;
  Block: TVelnorBlock;
  Failure: TFailure;
  Failures: array of TFailure;
  E: EVelnorError;
  HeapBefore: PtrUInt;
begin
  Tcp := GetEnvironmentVariable('VELNOR_SIM_TCP');
  ConnectSim;
  Links[0].Name := 'serial';  Links[0].Endpoint := 'com3'; Links[0].Mac := 1;
  Links[1].Name := 'network'; Links[1].Endpoint := Tcp;    Links[1].Mac := 20;

  for Link in Links do
  begin
    Current := Link.Name;
    Fresh;
    Reader := TVelnorReader.Create(Link.Mac);
    try
      { Reading: the version text, the tags, a block. }
      Sim('set ' + Link.Endpoint + ' version Reader ' + Link.Name);
      Equal('Reader ' + Link.Name, string(Reader.ReadVersion), 'ReadVersion');
      Uids := Reader.ReadUID;
      Equal(2, Length(Uids), 'ReadUID count');
      if Length(Uids) = 2 then
        Equal('E004010000000002', Hex(Uids[1]), 'second UID');
      Sim('block ' + Link.Endpoint + ' 0 7 01020304');
      Equal('01020304', Hex(Reader.ReadBlock(7)), 'ReadBlock 7');

      { Writing: what the reader holds afterwards, then a lock. }
      Block[0] := Ord('V'); Block[1] := Ord('E'); Block[2] := Ord('L'); Block[3] := Ord('N');
      Reader.WriteBlock(10, Block);
      Equal('56454C4E unlocked', Sim('get ' + Link.Endpoint + ' block 0 10'), 'block 10 after WriteBlock');
      Reader.LockBlock(10);
      Equal('56454C4E', Hex(Reader.ReadBlock(10, Status)), 'ReadBlock 10');
      Equal(1, Status, 'status of the locked block');
      Target := Reader;
      ArgBlock := 10;
      Fails(CallWriteBlock, 'WriteBlock', 4, 'write to a locked block').Free;

      { Runs: 20 blocks written and read back, the whole memory. }
      SetLength(Data, 80);
      for I := 0 to 79 do
        Data[I] := $30 + I;
      Reader.WriteManyBlock(200, Data);
      Equal('7C7D7E7F unlocked', Sim('get ' + Link.Endpoint + ' block 0 219'), 'block 219 after the run');
      Equal(Hex(Data), Hex(Reader.ReadManyBlock(200, 20)), 'ReadManyBlock 200..219');
      Memory := Reader.Dump;
      Equal(976, Length(Memory), 'Dump length');
      Equal(Hex(Data), Hex(Copy(Memory, 800, 80)), 'Dump 200..219');

      { Control commands reach the reader. }
      Reader.SetReg($21, 8);
      Equal('08', Sim('get ' + Link.Endpoint + ' reg 0x21'), 'register 0x21');
      Reader.AutoBell(True);
      Check(Pos('ctrl=10 ', Sim('get ' + Link.Endpoint + ' state')) > 0, 'AutoBell sets 0x10');
      Reader.AutoBell(False);
    finally
      Reader.Free;
    end;
  end;

  { Runs outside the blocks: code 1 before any buffer or request. }
  Current := 'runs out of range';
  Fresh;
  Sim('log com3 clear');
  Serial := TVelnorReader.Create(1);
  Target := Serial;
  for Run in Runs do
  begin
    ArgFirst := Run.First;
    ArgCount := Run.Count;
    HeapBefore := GetFPCHeapStatus.MaxHeapUsed;
    Fails(CallReadManyBlock, 'ReadManyBlock', 1, Format('ReadManyBlock(%d, %d)', [Run.First, Run.Count])).Free;
    Check(GetFPCHeapStatus.MaxHeapUsed - HeapBefore < 65536,
      Format('ReadManyBlock(%d, %d) took %d bytes of heap', [Run.First, Run.Count,
      GetFPCHeapStatus.MaxHeapUsed - HeapBefore]));
  end;
  ArgFirst := 240;
  ArgData := Bytes('0123456789ABCDEF');
  Fails(CallWriteManyBlock, 'WriteManyBlock', 1, 'WriteManyBlock(240, 4 blocks)').Free;
  ArgFirst := -1;
  ArgData := Bytes('VELN');
  Fails(CallWriteManyBlock, 'WriteManyBlock', 1, 'WriteManyBlock(-1, 1 block)').Free;
  Equal(0, Length(Serial.ReadManyBlock(243, 0)), 'empty run at 243');
  Equal(0, Length(Serial.ReadManyBlock(5, -3)), 'negative count');
  Equal('0', Sim('log com3'), 'requests sent for refused and empty runs');

  { Error codes, each with the meaning velnor.h gives it. }
  Current := 'error codes';
  SetLength(Failures, 7);
  Failures[0].Control := '';                     Failures[0].Mac := 9;   Failures[0].Block := 0;   Failures[0].Code := 2;
  Failures[0].Detail := 'machine number 9 went over COM3; to find out why, run: velnor --port 3 version 9';
  Failures[1].Control := 'fault com3 malformed'; Failures[1].Mac := 1;   Failures[1].Block := 0;   Failures[1].Code := 3;
  Failures[1].Detail := 'machine number 1 went over COM3; to find out why, run: velnor --port 3 version 1';
  Failures[2].Control := 'fault ' + Tcp + ' refuse'; Failures[2].Mac := 20; Failures[2].Block := 0; Failures[2].Code := 3;
  Failures[2].Detail := 'machine number 20 is routed to ' + Tcp + ' (TCP port 5010); to find out why, run: velnor --route 20=' +
    Tcp + ' version 20';
  { A silent reader on the network: no answer within the second. }
  Failures[3].Control := 'fault ' + Tcp + ' silence count=1'; Failures[3].Mac := 20; Failures[3].Block := 0;
  Failures[3].Code := 3;
  Failures[3].Detail := 'machine number 20 is routed to ' + Tcp + ' (TCP port 5010); to find out why, run: velnor --route 20=' +
    Tcp + ' version 20';
  Failures[4].Control := 'tags com3 clear';      Failures[4].Mac := 1;   Failures[4].Block := 0;   Failures[4].Code := 4;
  Failures[4].Detail := '';
  Failures[5].Control := '';                     Failures[5].Mac := 256; Failures[5].Block := 0;   Failures[5].Code := 5;
  Failures[5].Detail := 'machine number 256 is out of range (0..255)';
  Failures[6].Control := '';                     Failures[6].Mac := 1;   Failures[6].Block := 244; Failures[6].Code := 1;
  Failures[6].Detail := 'block 244 is out of range (0..243)';
  for Failure in Failures do
  begin
    Fresh;
    if Failure.Control <> '' then
      Sim(Failure.Control);
    Reader := TVelnorReader.Create(Failure.Mac);
    Target := Reader;
    ArgBlock := Failure.Block;
    E := Fails(CallReadBlock, 'ReadBlock', Failure.Code,
      Format('ReadBlock on %d after "%s"', [Failure.Mac, Failure.Control]));
    if E <> nil then
    begin
      Equal(VelnorResultText(Failure.Code), E.Meaning, 'meaning of ' + IntToStr(Failure.Code));
      Equal(Failure.Detail, E.Detail, Format('detail of ReadBlock on %d after "%s"', [Failure.Mac, Failure.Control]));
    end;
    E.Free;
    Reader.Free;
  end;
  Fresh;
  Target := Serial;
  ArgBlock := 244;
  Fails(CallReadBlock, 'ReadBlock', 1, 'block 244').Free;
  E := Fails(CallSetRegNine, 'SetReg', 1, 'register value 9');
  if E <> nil then
    Equal('register value 9 is out of range (0..8)', E.Detail, 'detail of SetReg(1, 9)');
  E.Free;
  Target := TVelnorReader.Create(300);
  E := Fails(CallSetLedOn, 'SetLED', 1, 'SetLED of machine number 300');
  if E <> nil then
    Equal('machine number 300 is out of range (0..255)', E.Detail, 'detail of SetLED on 300');
  E.Free;
  Target.Free;
  Check(Pos('network failure', VelnorResultText(3)) > 0, 'code 3 names network failures');
  Equal('unknown result code', VelnorResultText(42), 'text of an unknown code');

  E := Fails(CallRouteZero, 'AddIPList', 1, 'route for machine number 0');
  if E <> nil then
    Equal('machine number 0 is refused (256 routes machine number 0)', E.Meaning, 'AddIPList meaning of 1');
  E.Free;
  E := Fails(CallOpenCom99, 'OpenComm', 1, 'OpenComm(99)');
  if E <> nil then
    Check(Pos('COM99 is /nonexistent/velnor-com99', E.Message) > 0, 'OpenComm names the device: ' + E.Message);
  E.Free;

  StopComm;
  Target := Serial;
  Fails(CallReadVersion, 'ReadVersion', 9, 'after StopComm').Free;
  { No route and no link: the library returns 2 at once, having sent
    nothing, and the error says so. }
  VelnorClose;
  VelnorAddRoute(20, AnsiString(Tcp));
  Target := TVelnorReader.Create(7);
  E := Fails(CallReadVersion, 'ReadVersion', 2, 'no route, no link');
  if E <> nil then
  begin
    Check(Pos('ReadVersion (machine number 7): result 2: ', E.Message) = 1, 'no route, no link: ' + E.Message);
    Check(Pos('machine number 7 has no route and no serial or USB link is open, so nothing was sent', E.Detail) = 1,
      'no route, no link: ' + E.Detail);
  end;
  E.Free;
  Target.Free;
  VelnorClose;
  Target := Serial;
  ArgFirst := 0;
  ArgCount := 0;
  Fails(CallReadManyBlock, 'ReadManyBlock', 9, 'empty run after StopComm').Free;

  for RouteCase in RouteCases do
  begin
    Current := 'routes: ' + RouteCase.Name;
    Fresh;
    for Step in RouteCase.Steps do
      if Assigned(Step) then
        Step();
    ExpectVersion(20, RouteCase.Network, 'ReadVersion of 20');
    ExpectVersion(1, RouteCase.Serial, 'ReadVersion of 1');
  end;

  { Sessions in a row, each registering its route: each works, and the
    library's list (128 routes) never fills with old ones. }
  Current := 'sessions in a row';
  VelnorClose;
  for I := 0 to 129 do
  begin
    VelnorAddRoute(20, AnsiString(Tcp));
    VelnorAddRoute(20, AnsiString(Tcp));   { held already: listed once }
    if (I = 0) or (I = 129) then
      ExpectVersion(20, 0, 'ReadVersion in session ' + IntToStr(I));
    VelnorClose;
  end;
  ExpectVersion(20, 9, 'ReadVersion after the last session');

  { libvelnor.so carries no version resource. }
  Current := 'versions';
  Equal('', VelnorDllFileVersion, 'DllFileVersion on Linux');

  { Machine numbers and the USB link. }
  Current := 'machine numbers';
  Fresh;
  Serial.SetNewMacNo(7);
  Equal(7, Serial.MacNo, 'MacNo follows SetNewMacNo');
  Equal(7, VelnorGetMacNo, 'GetMacNo');
  Current := 'usb';
  VelnorOpenUsb;
  Reader := TVelnorReader.Create(1);
  Equal('VELNOR-SIM 1.0', string(Reader.ReadVersion), 'ReadVersion over USB');
  Reader.Free;
  { The USB form carries no machine number: every number reaches the one reader. }
  Reader := TVelnorReader.Create(9);
  Equal('VELNOR-SIM 1.0', string(Reader.ReadVersion), 'ReadVersion of machine number 9 over USB');
  Reader.Free;
  Serial.Free;
  StopComm;

  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then
    Halt(1);
end.

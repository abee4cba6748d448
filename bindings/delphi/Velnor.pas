{ Velnor.pas - Delphi and Free Pascal binding of the VELNOR reader library.
  Delphi 2009 or later, Free Pascal 3 or later.

  The exports of VELNOR.dll (libvelnor.so on Linux), one external function
  each, named as the export, stdcall (the 32-bit DLL's convention; 64-bit
  compilers ignore it). Above them a small wrapper: VelnorCheck turns a
  result other than 0 into an EVelnorError carrying the code and its meaning,
  and TVelnorReader gives each reader operation as a method.

    uses Velnor;
    var Reader: TVelnorReader;
    begin
      VelnorAddRoute(1, '127.0.0.1');               // machine number 1 over TCP port 5010
                                                    // (or VelnorOpenSerial(3): COM3)
      Reader := TVelnorReader.Create(1);
      try
        WriteLn(Reader.ReadVersion);
        Data := Reader.ReadManyBlock(0, 16);        // 64 bytes
      finally
        Reader.Free;
        VelnorClose;
      end;
    end.

  Routes and readiness: the library takes commands once a link is open or a
  route is registered. StopComm, and every OpenComm (also one that fails),
  leave the routes listed but unable to make the library ready: routed calls
  return 9 until the next AddIPList. The wrapper keeps the routes registered
  with VelnorAddRoute and follows that rule for you: VelnorOpenSerial and
  VelnorOpenUsb (also when they fail) put them back, VelnorClose takes them
  off the library's list, and adding a route it already holds puts them all
  back, listed once. (The plain StopComm and OpenComm do none of that.)

  Versions: VelnorBindingVersion is the library version this unit was made
  for; VelnorDllFileVersion reads the loaded VELNOR.dll's from its version
  resource. Log both.

  Byte buffers are untyped parameters: pass the first byte (Buf[0]) or a
  static array. The library keeps one state per process and runs calls from
  several threads one at a time. Free Pascal: the unit sets Delphi mode itself
  (Integer is 32 bits); on Linux link with -Fl<folder of libvelnor.so>. }
unit Velnor;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
  VelnorLib = 'VELNOR.dll';
{$ELSE}
  {$IFDEF DARWIN}
  VelnorLib = 'libvelnor.dylib';
  {$ELSE}
  VelnorLib = 'libvelnor.so';
  {$ENDIF}
{$ENDIF}

  { Result codes. }
  VELNOR_OK = 0;
  VELNOR_ERR_ARGUMENT = 1;
  VELNOR_ERR_NO_REPLY = 2;
  VELNOR_ERR_BAD_REPLY = 3;
  VELNOR_ERR_READER = 4;
  VELNOR_ERR_MACHINE = 5;
  VELNOR_ERR_NOT_READY = 9;

  { The version of the library this unit was made for (velnor.h's
    VELNOR_VERSION_STRING). }
  VelnorBindingVersion = '1.2.0';

  VelnorMaxMacNo = 255;
  VelnorMaxBlock = 243;     { single blocks 0..243 }
  VelnorRunEnd = 243;       { runs: First + Count at most 243 }
  VelnorBlockSize = 4;
  VelnorUsbPort = 1000;

{ The exports. Every function but StopComm returns a result code; outputs are
  written only when it is 0. }

{ Port 1..999: serial port COMn; 1000 and above: the USB reader. }
function OpenComm(Port: Integer): Integer; stdcall; external VelnorLib;
procedure StopComm; stdcall; external VelnorLib;
function InitIPList: Integer; stdcall; external VelnorLib;
function AddIPList(MacNo: Integer; Address: PAnsiChar): Integer; stdcall; external VelnorLib;
function SetLED(MacNo: Integer; Switch: Integer): Integer; stdcall; external VelnorLib;
function SetBell(MacNo: Integer; Switch: Integer): Integer; stdcall; external VelnorLib;
function AutoBell(MacNo: Integer; Switch: Integer): Integer; stdcall; external VelnorLib;
function SetAutoRead(MacNo: Integer; Switch: Integer): Integer; stdcall; external VelnorLib;
function SetReg(MacNo: Integer; Reg: Byte; Value: Integer): Integer; stdcall; external VelnorLib;
{ Text: at least 128 bytes. }
function ReadVersion(MacNo: Integer; Text: PAnsiChar): Integer; stdcall; external VelnorLib;
function SetNewMacNo(MacNo: Integer; NewMacNo: Integer): Integer; stdcall; external VelnorLib;
function GetMacNo(out MacNo: Integer): Integer; stdcall; external VelnorLib;
function ResetTCPIP(MacNo: Integer): Integer; stdcall; external VelnorLib;
{ Uids: 64 bytes; Count: whole 8-byte identifiers. }
function ReadUID(MacNo: Integer; out Count: Integer; var Uids): Integer; stdcall; external VelnorLib;
{ Data: 4 bytes. }
function ReadBlock(MacNo: Integer; Block: Integer; out Status: Integer; var Data): Integer; stdcall; external VelnorLib;
function WriteBlock(MacNo: Integer; Block: Integer; const Data): Integer; stdcall; external VelnorLib;
function LockBlock(MacNo: Integer; Block: Integer): Integer; stdcall; external VelnorLib;
{ Data: 4 * Count bytes; First + Count at most 243. }
function ReadManyBlock(MacNo: Integer; First: Integer; Count: Integer; var Data): Integer; stdcall; external VelnorLib;
function WriteManyBlock(MacNo: Integer; First: Integer; Count: Integer; const Data): Integer; stdcall; external VelnorLib;

{ The wrapper. }
type
  TVelnorBlock = array[0..VelnorBlockSize - 1] of Byte;
  TVelnorUID = array[0..7] of Byte;
  TVelnorUIDs = array of TVelnorUID;

  { A library call that did not return 0: the function, the code, its
    meaning, the machine number it addressed (HasMacNo) and what the wrapper
    knows beyond the code (Detail: the argument out of range with its range,
    the route or link the request took, or that it had neither, when the
    library sends nothing). }
  EVelnorError = class(Exception)
  private
    FFunctionName: string;
    FCode: Integer;
    FMeaning: string;
    FDetail: string;
    FMacNo: Integer;
    FHasMacNo: Boolean;
  public
    constructor Create(const AFunctionName: string; ACode: Integer;
      const AMeaning: string = ''; const ADetail: string = '');
    constructor CreateFor(const AFunctionName: string; ACode, AMacNo: Integer; const ADetail: string);
    property FunctionName: string read FFunctionName;
    property Code: Integer read FCode;
    property Meaning: string read FMeaning;
    property Detail: string read FDetail;
    property MacNo: Integer read FMacNo;
    property HasMacNo: Boolean read FHasMacNo;
  end;

  { An argument the library holds to a range, for the words of an error. }
  TVelnorRange = record
    What: string;
    Value, Low, High: Integer;
  end;

  { One reader, addressed by its machine number. }
  TVelnorReader = class
  private
    FMacNo: Integer;
  public
    constructor Create(AMacNo: Integer);
    property MacNo: Integer read FMacNo;
    { The four switches share one control byte in the library: each call sends
      all four, and SetLED or SetBell clears the automatic bell. }
    procedure SetLED(Switch: Boolean);
    procedure SetBell(Switch: Boolean);
    procedure AutoBell(Switch: Boolean);
    procedure SetAutoRead(Switch: Boolean);
    procedure SetReg(Reg: Byte; Value: Integer);
    function ReadVersion: AnsiString;
    { Gives the reader a new machine number; this object follows it. }
    procedure SetNewMacNo(NewMacNo: Integer);
    procedure ResetTCPIP;
    function ReadUID: TVelnorUIDs;
    function ReadBlock(Block: Integer): TVelnorBlock; overload;
    { Status: the block status the reader reported, 0 or 1 as it sent it
      (the library judges no more of it), or -128..-1 for 0x80..0xFF. }
    function ReadBlock(Block: Integer; out Status: Integer): TVelnorBlock; overload;
    procedure WriteBlock(Block: Integer; const Data: TVelnorBlock);
    procedure LockBlock(Block: Integer);
    { Blocks First..First+Count-1 (ending at 242), 4 bytes each; a run outside
      the blocks raises code 1 before its buffer is made. }
    function ReadManyBlock(First, Count: Integer): TBytes;
    procedure WriteManyBlock(First: Integer; const Data: TBytes);
    { The whole memory, blocks 0..243 (976 bytes). }
    function Dump: TBytes;
  end;

{ The meaning of a result code, as velnor.h words it. }
function VelnorResultText(Code: Integer): string;
{ AddIPList gives codes 1 to 3 meanings of their own. }
function VelnorRouteText(Code: Integer): string;
{ Raises EVelnorError unless Code is 0. }
procedure VelnorCheck(const FunctionName: string; Code: Integer);
{ The device serial port COMn is: \\.\COMn on Windows; on Linux the device
  named by VELNOR_COMn, else /dev/ttyS(n-1). }
function VelnorSerialDevice(Port: Integer): string;
{ OpenComm, then the routes of VelnorAddRoute put back (also when the open
  fails); raise EVelnorError when the link does not open. }
procedure VelnorOpenSerial(Port: Integer);
procedure VelnorOpenUsb;
{ StopComm, and the routes of VelnorAddRoute taken off the library's list
  until the next VelnorOpenSerial, VelnorOpenUsb or VelnorAddRoute. }
procedure VelnorClose;
{ Requests for MacNo go over TCP to port 5010 of Address; the first route of
  a machine number wins. A route the wrapper holds already is not listed
  twice: adding it again puts the wrapper's routes back. }
procedure VelnorAddRoute(MacNo: Integer; const Address: AnsiString);
{ InitIPList; the wrapper forgets its routes. }
procedure VelnorClearRoutes;
function VelnorGetMacNo: Integer;
{ The file version of the loaded VELNOR.dll from its version resource, as
  'major.minor.build.revision' ('1.2.0.0'); '' where there is none (on Linux,
  libvelnor.so). }
function VelnorDllFileVersion: string;

implementation

{$IFDEF MSWINDOWS}
{ What reading a module's version resource takes, declared here so the unit
  needs no Windows unit of a particular Delphi or Free Pascal version. }
function GetModuleHandleW(ModuleName: PWideChar): Pointer; stdcall; external 'kernel32.dll';
function GetModuleFileNameW(Module: Pointer; FileName: PWideChar; Size: Cardinal): Cardinal; stdcall;
  external 'kernel32.dll';
function GetFileVersionInfoSizeW(FileName: PWideChar; Handle: Pointer): Cardinal; stdcall; external 'version.dll';
function GetFileVersionInfoW(FileName: PWideChar; Handle, Size: Cardinal; Data: Pointer): LongBool; stdcall;
  external 'version.dll';
function VerQueryValueW(Block: Pointer; SubBlock: PWideChar; var Buffer: Pointer; var Size: Cardinal): LongBool;
  stdcall; external 'version.dll';
{$ENDIF}

type
  TVelnorRoute = record
    MacNo: Integer;
    Address: AnsiString;
  end;

var
  { The routes registered through VelnorAddRoute, in registration order. }
  Routes: array of TVelnorRoute;
  { The link opened through VelnorOpenSerial or VelnorOpenUsb ('COM3',
    'the USB link'), or '', and the velnor tool's option for it ('--port 3',
    '--usb'). }
  LinkName, LinkOption: string;

function VelnorResultText(Code: Integer): string;
begin
  case Code of
    0: Result := 'success';
    1: Result := 'argument out of range, or the link could not be opened';
    2: Result := 'no reply from the reader within its wait';
    3: Result := 'bad reply (malformed, incomplete, of the wrong length or from another reader), ' +
                 'or a network failure (nothing listening, no answer over the network)';
    4: Result := 'the reader reported a failure: no tag, a bad block status, ' +
                 'or a write or lock not acknowledged';
    5: Result := 'machine number out of range';
    9: Result := 'not ready: no link open, and no route added since the last StopComm, OpenComm or InitIPList';
  else
    Result := 'unknown result code';
  end;
end;

function VelnorRouteText(Code: Integer): string;
begin
  case Code of
    1: Result := 'machine number 0 is refused (256 routes machine number 0)';
    2: Result := 'the route list is full';
    3: Result := 'the address text is empty or invalid';
  else
    Result := VelnorResultText(Code);
  end;
end;

constructor EVelnorError.Create(const AFunctionName: string; ACode: Integer;
  const AMeaning: string; const ADetail: string);
var
  Text: string;
begin
  FFunctionName := AFunctionName;
  FCode := ACode;
  FMeaning := AMeaning;
  if FMeaning = '' then
    FMeaning := VelnorResultText(ACode);
  FDetail := ADetail;
  Text := AFunctionName;
  if FHasMacNo then
    Text := Text + ' (machine number ' + IntToStr(FMacNo) + ')';
  Text := Text + ': result ' + IntToStr(ACode) + ': ' + FMeaning;
  if ADetail <> '' then
    Text := Text + '; ' + ADetail;
  inherited Create(Text);
end;

constructor EVelnorError.CreateFor(const AFunctionName: string; ACode, AMacNo: Integer; const ADetail: string);
begin
  FMacNo := AMacNo;
  FHasMacNo := True;
  Create(AFunctionName, ACode, '', ADetail);
end;

function Range(const What: string; Value, Low, High: Integer): TVelnorRange;
begin
  Result.What := What;
  Result.Value := Value;
  Result.Low := Low;
  Result.High := High;
end;

{ The library gives 1 for an argument out of range, but 5 for the machine
  number of a tag function: the arguments out of range that make it return
  Code, in words with their ranges. }
function OutOfRange(Code, MacNo: Integer; TagFunction: Boolean; const Others: array of TVelnorRange): string;
var
  MacCode, I: Integer;

  procedure Add(const Found: TVelnorRange);
  begin
    if Result <> '' then
      Result := Result + '; ';
    Result := Result + Format('%s %d is out of range (%d..%d)', [Found.What, Found.Value, Found.Low, Found.High]);
  end;

begin
  Result := '';
  if TagFunction then
    MacCode := VELNOR_ERR_MACHINE
  else
    MacCode := VELNOR_ERR_ARGUMENT;
  if (Code = MacCode) and ((MacNo < 0) or (MacNo > VelnorMaxMacNo)) then
    Add(Range('machine number', MacNo, 0, VelnorMaxMacNo));
  if Code = VELNOR_ERR_ARGUMENT then
    for I := 0 to High(Others) do
      if (Others[I].Value < Others[I].Low) or (Others[I].Value > Others[I].High) then
        Add(Others[I]);
end;

{ The velnor command line that asks the reader the way the failed call did
  and says why it does not answer. }
function WhyCommand(const Option, FunctionName: string; MacNo: Integer): string;
begin
  Result := '; to find out why, run: velnor ' + Option + ' ';
  if FunctionName = 'GetMacNo' then
    Result := Result + 'get-mac'
  else
    Result := Result + 'version ' + IntToStr(MacNo);
end;

{ What the wrapper knows of a failed call for MacNo: the arguments out of
  range, or the way the request took and the velnor command that tells why
  it failed there, or that it had none (no route and no link: the library
  sent nothing). }
function Explain(const FunctionName: string; Code, MacNo: Integer; TagFunction: Boolean;
  const Others: array of TVelnorRange): string;
var
  I: Integer;
begin
  Result := '';
  if (Code = VELNOR_ERR_ARGUMENT) or (Code = VELNOR_ERR_MACHINE) then
    Result := OutOfRange(Code, MacNo, TagFunction, Others)
  else if (Code = VELNOR_ERR_NO_REPLY) or (Code = VELNOR_ERR_BAD_REPLY) then
  begin
    for I := 0 to High(Routes) do
      if (Routes[I].MacNo and $FF) = (MacNo and $FF) then
      begin
        Result := Format('machine number %d is routed to %s (TCP port 5010)', [MacNo, string(Routes[I].Address)]);
        { The tool routes machine numbers 1 to 255. }
        if (MacNo and $FF) <> 0 then
          Result := Result + WhyCommand(Format('--route %d=%s', [MacNo, string(Routes[I].Address)]), FunctionName,
            MacNo);
        Exit;
      end;
    if LinkName <> '' then
      Result := Format('machine number %d went over %s', [MacNo, LinkName]) + WhyCommand(LinkOption, FunctionName, MacNo)
    else if Code = VELNOR_ERR_NO_REPLY then
      Result := Format('machine number %d has no route and no serial or USB link is open, so nothing was sent: ' +
        'open a link (VelnorOpenSerial, VelnorOpenUsb) or add a route (VelnorAddRoute) first', [MacNo]);
  end;
end;

procedure CheckFor(const FunctionName: string; Code, MacNo: Integer; TagFunction: Boolean;
  const Others: array of TVelnorRange);
begin
  if Code <> VELNOR_OK then
    raise EVelnorError.CreateFor(FunctionName, Code, MacNo, Explain(FunctionName, Code, MacNo, TagFunction, Others));
end;

procedure VelnorCheck(const FunctionName: string; Code: Integer);
begin
  if Code <> VELNOR_OK then
    raise EVelnorError.Create(FunctionName, Code);
end;

function VelnorSerialDevice(Port: Integer): string;
begin
{$IFDEF MSWINDOWS}
  Result := '\\.\COM' + IntToStr(Port);
{$ELSE}
  Result := GetEnvironmentVariable('VELNOR_COM' + IntToStr(Port));
  if Result = '' then
    Result := '/dev/ttyS' + IntToStr(Port - 1);
{$ENDIF}
end;

{ The wrapper's routes listed again, once each. }
procedure PutBackRoutes;
var
  I, Code: Integer;
begin
  if Length(Routes) = 0 then
    Exit;
  InitIPList;
  for I := 0 to High(Routes) do
  begin
    Code := AddIPList(Routes[I].MacNo, PAnsiChar(Routes[I].Address));
    if Code <> VELNOR_OK then
      raise EVelnorError.Create('AddIPList', Code, VelnorRouteText(Code));
  end;
end;

{ OpenComm leaves routes unable to make the library ready, and a failed one
  leaves it not ready: the wrapper's routes go back in either way, so they
  keep working whatever became of the link. }
function OpenAndPutBack(Port: Integer; const Name, Option: string): Integer;
begin
  Result := OpenComm(Port);
  LinkOption := Option;
  if Result = VELNOR_OK then
    LinkName := Name
  else
    LinkName := '';
  PutBackRoutes;
end;

procedure VelnorOpenSerial(Port: Integer);
var
  Code: Integer;
begin
  if (Port < 1) or (Port >= VelnorUsbPort) then
    raise ERangeError.CreateFmt('serial port %d is out of range (1..999)', [Port]);
  Code := OpenAndPutBack(Port, 'COM' + IntToStr(Port), '--port ' + IntToStr(Port));
  if Code <> VELNOR_OK then
    raise EVelnorError.Create('OpenComm', Code, '', 'COM' + IntToStr(Port) + ' is ' +
      VelnorSerialDevice(Port) + ': missing, used by another program, or not permitted to this user');
end;

procedure VelnorOpenUsb;
var
  Code: Integer;
begin
  Code := OpenAndPutBack(VelnorUsbPort, 'the USB link', '--usb');
  if Code <> VELNOR_OK then
    raise EVelnorError.Create('OpenComm', Code, '',
      'the USB reader (device 0 through SiUSBXp) could not be opened');
end;

procedure VelnorClose;
begin
  StopComm;
  LinkName := '';
  if Length(Routes) > 0 then
    InitIPList;
end;

procedure VelnorAddRoute(MacNo: Integer; const Address: AnsiString);
var
  I, Code: Integer;
begin
  for I := 0 to High(Routes) do
    if (Routes[I].MacNo = MacNo) and (Routes[I].Address = Address) then
    begin
      PutBackRoutes;
      Exit;
    end;
  Code := AddIPList(MacNo, PAnsiChar(Address));
  if Code <> VELNOR_OK then
    raise EVelnorError.Create('AddIPList', Code, VelnorRouteText(Code));
  SetLength(Routes, Length(Routes) + 1);
  Routes[High(Routes)].MacNo := MacNo;
  Routes[High(Routes)].Address := Address;
end;

procedure VelnorClearRoutes;
begin
  InitIPList;
  Routes := nil;
end;

function VelnorDllFileVersion: string;
{$IFDEF MSWINDOWS}
var
  Path: array[0..32767] of WideChar;
  InfoSize, FixedSize: Cardinal;
  Data: TBytes;
  Fixed: Pointer;
  VersionHigh, VersionLow: Cardinal;
begin
  Result := '';
  if GetModuleFileNameW(GetModuleHandleW(PWideChar(WideString(VelnorLib))), @Path[0], 32768) = 0 then
    Exit;
  InfoSize := GetFileVersionInfoSizeW(@Path[0], nil);
  if InfoSize = 0 then
    Exit;
  SetLength(Data, InfoSize);
  Fixed := nil;
  FixedSize := 0;
  if not GetFileVersionInfoW(@Path[0], 0, InfoSize, @Data[0]) or
     not VerQueryValueW(@Data[0], '\', Fixed, FixedSize) or (FixedSize < 16) or (Fixed = nil) then
    Exit;
  { VS_FIXEDFILEINFO: signature, structure version, then the file version's
    high and low 32 bits. }
  VersionHigh := PCardinal(PAnsiChar(Fixed) + 8)^;
  VersionLow := PCardinal(PAnsiChar(Fixed) + 12)^;
  Result := Format('%d.%d.%d.%d', [VersionHigh shr 16, VersionHigh and $FFFF, VersionLow shr 16,
    VersionLow and $FFFF]);
end;
{$ELSE}
begin
  Result := '';
end;
{$ENDIF}

function VelnorGetMacNo: Integer;
begin
  CheckFor('GetMacNo', GetMacNo(Result), VelnorMaxMacNo, False, []);
end;

{ The library's rule for runs, applied before any buffer is made: first
  block 0..243 and First + Count at most 243, else code 1. }
procedure CheckRun(const FunctionName: string; MacNo, First, Count: Integer);
begin
  if (First < 0) or (First > VelnorMaxBlock) or (Int64(First) + Count > VelnorRunEnd) then
    raise EVelnorError.CreateFor(FunctionName, VELNOR_ERR_ARGUMENT, MacNo,
      'a run from block ' + IntToStr(First) + ' of ' + IntToStr(Count) +
      ' blocks; runs lie within blocks 0..' + IntToStr(VelnorRunEnd - 1));
end;

constructor TVelnorReader.Create(AMacNo: Integer);
begin
  inherited Create;
  FMacNo := AMacNo;
end;

procedure TVelnorReader.SetLED(Switch: Boolean);
begin
  CheckFor('SetLED', Velnor.SetLED(FMacNo, Ord(Switch)), FMacNo, False, []);
end;

procedure TVelnorReader.SetBell(Switch: Boolean);
begin
  CheckFor('SetBell', Velnor.SetBell(FMacNo, Ord(Switch)), FMacNo, False, []);
end;

procedure TVelnorReader.AutoBell(Switch: Boolean);
begin
  CheckFor('AutoBell', Velnor.AutoBell(FMacNo, Ord(Switch)), FMacNo, False, []);
end;

procedure TVelnorReader.SetAutoRead(Switch: Boolean);
begin
  CheckFor('SetAutoRead', Velnor.SetAutoRead(FMacNo, Ord(Switch)), FMacNo, False, []);
end;

procedure TVelnorReader.SetReg(Reg: Byte; Value: Integer);
begin
  CheckFor('SetReg', Velnor.SetReg(FMacNo, Reg, Value), FMacNo, False, [Range('register value', Value, 0, 8)]);
end;

function TVelnorReader.ReadVersion: AnsiString;
var
  Text: array[0..255] of AnsiChar;  { the library writes at most 128 bytes }
begin
  FillChar(Text, SizeOf(Text), 0);
  CheckFor('ReadVersion', Velnor.ReadVersion(FMacNo, @Text[0]), FMacNo, False, []);
  Result := AnsiString(PAnsiChar(@Text[0]));
end;

procedure TVelnorReader.SetNewMacNo(NewMacNo: Integer);
begin
  CheckFor('SetNewMacNo', Velnor.SetNewMacNo(FMacNo, NewMacNo), FMacNo, False,
    [Range('new machine number', NewMacNo, 0, VelnorMaxMacNo)]);
  FMacNo := NewMacNo;
end;

procedure TVelnorReader.ResetTCPIP;
begin
  CheckFor('ResetTCPIP', Velnor.ResetTCPIP(FMacNo), FMacNo, False, []);
end;

function TVelnorReader.ReadUID: TVelnorUIDs;
var
  Raw: array[0..63] of Byte;
  Count, I: Integer;
begin
  CheckFor('ReadUID', Velnor.ReadUID(FMacNo, Count, Raw), FMacNo, True, []);
  if Count > 8 then
    Count := 8;
  Result := nil;
  SetLength(Result, Count);
  for I := 0 to Count - 1 do
    Move(Raw[8 * I], Result[I][0], 8);
end;

function TVelnorReader.ReadBlock(Block: Integer): TVelnorBlock;
var
  Status: Integer;
begin
  Result := ReadBlock(Block, Status);
end;

function TVelnorReader.ReadBlock(Block: Integer; out Status: Integer): TVelnorBlock;
begin
  CheckFor('ReadBlock', Velnor.ReadBlock(FMacNo, Block, Status, Result), FMacNo, True,
    [Range('block', Block, 0, VelnorMaxBlock)]);
end;

procedure TVelnorReader.WriteBlock(Block: Integer; const Data: TVelnorBlock);
begin
  CheckFor('WriteBlock', Velnor.WriteBlock(FMacNo, Block, Data), FMacNo, True,
    [Range('block', Block, 0, VelnorMaxBlock)]);
end;

procedure TVelnorReader.LockBlock(Block: Integer);
begin
  CheckFor('LockBlock', Velnor.LockBlock(FMacNo, Block), FMacNo, True, [Range('block', Block, 0, VelnorMaxBlock)]);
end;

function TVelnorReader.ReadManyBlock(First, Count: Integer): TBytes;
var
  Nothing: Byte;
begin
  CheckRun('ReadManyBlock', FMacNo, First, Count);
  Nothing := 0;
  if Count <= 0 then
  begin
    { Nothing to read, but the library still says whether it is ready. }
    Result := nil;
    CheckFor('ReadManyBlock', Velnor.ReadManyBlock(FMacNo, First, Count, Nothing), FMacNo, True, []);
    Exit;
  end;
  Result := nil;
  SetLength(Result, VelnorBlockSize * Count);
  CheckFor('ReadManyBlock', Velnor.ReadManyBlock(FMacNo, First, Count, Result[0]), FMacNo, True, []);
end;

procedure TVelnorReader.WriteManyBlock(First: Integer; const Data: TBytes);
var
  Count: Integer;
begin
  if (Length(Data) = 0) or (Length(Data) mod VelnorBlockSize <> 0) then
    raise EArgumentException.Create('data must be whole 4-byte blocks');
  Count := Length(Data) div VelnorBlockSize;
  CheckRun('WriteManyBlock', FMacNo, First, Count);
  CheckFor('WriteManyBlock', Velnor.WriteManyBlock(FMacNo, First, Count, Data[0]), FMacNo, True, []);
end;

function TVelnorReader.Dump: TBytes;
var
  Last: TVelnorBlock;
begin
  Result := ReadManyBlock(0, VelnorRunEnd);
  Last := ReadBlock(VelnorMaxBlock);
  SetLength(Result, (VelnorMaxBlock + 1) * VelnorBlockSize);
  Move(Last[0], Result[VelnorRunEnd * VelnorBlockSize], VelnorBlockSize);
end;

end.

{ Velnor.pas - Delphi and Free Pascal binding of the VELNOR reader library.

  The exports of VELNOR.dll (libvelnor.so on Linux), one external function
  each, named as the export, stdcall (the 32-bit DLL's convention; 64-bit
  compilers ignore it). Above them a small wrapper: VelnorCheck turns a
  result other than 0 into an EVelnorError carrying the code and its meaning,
  and TVelnorReader gives each reader operation as a method.

    uses Velnor;
    var Reader: TVelnorReader;
    begin
      VelnorOpenSerial(3);                          // COM3
      Reader := TVelnorReader.Create(1);
      try
        WriteLn(Reader.ReadVersion);
        Data := Reader.ReadManyBlock(0, 16);        // 64 bytes
      finally
        Reader.Free;
        StopComm;
      end;
    end.

  Byte buffers are untyped parameters: pass the first byte (Buf[0]) or a
  static array. The library keeps one state per process and takes no lock:
  make one call at a time. Free Pascal: the unit sets Delphi mode itself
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

  { A library call that did not return 0. }
  EVelnorError = class(Exception)
  private
    FFunctionName: string;
    FCode: Integer;
    FMeaning: string;
    FDetail: string;
  public
    constructor Create(const AFunctionName: string; ACode: Integer;
      const AMeaning: string = ''; const ADetail: string = '');
    property FunctionName: string read FFunctionName;
    property Code: Integer read FCode;
    property Meaning: string read FMeaning;
    property Detail: string read FDetail;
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
procedure VelnorOpenSerial(Port: Integer);
procedure VelnorOpenUsb;
procedure VelnorAddRoute(MacNo: Integer; const Address: AnsiString);
function VelnorGetMacNo: Integer;

implementation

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
    9: Result := 'not ready: no link open and no route registered';
  else
    Result := 'unknown result code';
  end;
end;

function VelnorRouteText(Code: Integer): string;
begin
  case Code of
    1: Result := 'machine number 0 cannot be routed';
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
  Text := AFunctionName + ': result ' + IntToStr(ACode) + ': ' + FMeaning;
  if ADetail <> '' then
    Text := Text + '; ' + ADetail;
  inherited Create(Text);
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

procedure VelnorOpenSerial(Port: Integer);
var
  Code: Integer;
begin
  if (Port < 1) or (Port >= VelnorUsbPort) then
    raise ERangeError.CreateFmt('serial port %d is out of range (1..999)', [Port]);
  Code := OpenComm(Port);
  if Code <> VELNOR_OK then
    raise EVelnorError.Create('OpenComm', Code, '', 'COM' + IntToStr(Port) + ' is ' +
      VelnorSerialDevice(Port) + ': missing, used by another program, or not permitted to this user');
end;

procedure VelnorOpenUsb;
var
  Code: Integer;
begin
  Code := OpenComm(VelnorUsbPort);
  if Code <> VELNOR_OK then
    raise EVelnorError.Create('OpenComm', Code, '',
      'the USB reader (device 0 through SiUSBXp) could not be opened');
end;

procedure VelnorAddRoute(MacNo: Integer; const Address: AnsiString);
var
  Code: Integer;
begin
  Code := AddIPList(MacNo, PAnsiChar(Address));
  if Code <> VELNOR_OK then
    raise EVelnorError.Create('AddIPList', Code, VelnorRouteText(Code));
end;

function VelnorGetMacNo: Integer;
begin
  VelnorCheck('GetMacNo', GetMacNo(Result));
end;

{ The library's rule for runs, applied before any buffer is made: first
  block 0..243 and First + Count at most 243, else code 1. }
procedure CheckRun(const FunctionName: string; First, Count: Integer);
begin
  if (First < 0) or (First > VelnorMaxBlock) or (Int64(First) + Count > VelnorRunEnd) then
    raise EVelnorError.Create(FunctionName, VELNOR_ERR_ARGUMENT, '',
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
  VelnorCheck('SetLED', Velnor.SetLED(FMacNo, Ord(Switch)));
end;

procedure TVelnorReader.SetBell(Switch: Boolean);
begin
  VelnorCheck('SetBell', Velnor.SetBell(FMacNo, Ord(Switch)));
end;

procedure TVelnorReader.AutoBell(Switch: Boolean);
begin
  VelnorCheck('AutoBell', Velnor.AutoBell(FMacNo, Ord(Switch)));
end;

procedure TVelnorReader.SetAutoRead(Switch: Boolean);
begin
  VelnorCheck('SetAutoRead', Velnor.SetAutoRead(FMacNo, Ord(Switch)));
end;

procedure TVelnorReader.SetReg(Reg: Byte; Value: Integer);
begin
  VelnorCheck('SetReg', Velnor.SetReg(FMacNo, Reg, Value));
end;

function TVelnorReader.ReadVersion: AnsiString;
var
  Text: array[0..255] of AnsiChar;  { the library writes at most 128 bytes }
begin
  FillChar(Text, SizeOf(Text), 0);
  VelnorCheck('ReadVersion', Velnor.ReadVersion(FMacNo, @Text[0]));
  Result := AnsiString(PAnsiChar(@Text[0]));
end;

procedure TVelnorReader.SetNewMacNo(NewMacNo: Integer);
begin
  VelnorCheck('SetNewMacNo', Velnor.SetNewMacNo(FMacNo, NewMacNo));
  FMacNo := NewMacNo;
end;

procedure TVelnorReader.ResetTCPIP;
begin
  VelnorCheck('ResetTCPIP', Velnor.ResetTCPIP(FMacNo));
end;

function TVelnorReader.ReadUID: TVelnorUIDs;
var
  Raw: array[0..63] of Byte;
  Count, I: Integer;
begin
  VelnorCheck('ReadUID', Velnor.ReadUID(FMacNo, Count, Raw));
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
  VelnorCheck('ReadBlock', Velnor.ReadBlock(FMacNo, Block, Status, Result));
end;

procedure TVelnorReader.WriteBlock(Block: Integer; const Data: TVelnorBlock);
begin
  VelnorCheck('WriteBlock', Velnor.WriteBlock(FMacNo, Block, Data));
end;

procedure TVelnorReader.LockBlock(Block: Integer);
begin
  VelnorCheck('LockBlock', Velnor.LockBlock(FMacNo, Block));
end;

function TVelnorReader.ReadManyBlock(First, Count: Integer): TBytes;
var
  Nothing: Byte;
begin
  CheckRun('ReadManyBlock', First, Count);
  Nothing := 0;
  if Count <= 0 then
  begin
    { Nothing to read, but the library still says whether it is ready. }
    Result := nil;
    VelnorCheck('ReadManyBlock', Velnor.ReadManyBlock(FMacNo, First, Count, Nothing));
    Exit;
  end;
  Result := nil;
  SetLength(Result, VelnorBlockSize * Count);
  VelnorCheck('ReadManyBlock', Velnor.ReadManyBlock(FMacNo, First, Count, Result[0]));
end;

procedure TVelnorReader.WriteManyBlock(First: Integer; const Data: TBytes);
var
  Count: Integer;
begin
  if (Length(Data) = 0) or (Length(Data) mod VelnorBlockSize <> 0) then
    raise EArgumentException.Create('data must be whole 4-byte blocks');
  Count := Length(Data) div VelnorBlockSize;
  CheckRun('WriteManyBlock', First, Count);
  VelnorCheck('WriteManyBlock', Velnor.WriteManyBlock(FMacNo, First, Count, Data[0]));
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

{ The kit's Delphi and Free Pascal example: a serial reader, a network reader
  and a run of blocks through bindings/delphi/Velnor.pas. A failed call
  raises EVelnorError, whose message says it in the binding's words.

    VelnorExample [ADDRESS [PORT]]

  ADDRESS: the network reader, machine number 1 on TCP port 5010 of that IPv4
  address; 127.0.0.1 when not given, where the simulator kit's
  `velnor-sim.exe --tcp 127.0.0.1` serves one. PORT: a serial reader, machine
  number 1 on COM<PORT>, asked first. Exit status 0, or 1 after the first
  failure. }
program VelnorExample;

{$APPTYPE CONSOLE}
{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses
  SysUtils, Velnor in '../../bindings/delphi/Velnor.pas';

const
  ReaderMacNo = 1;  { the machine number of each reader }

procedure AskSerialReader(Port: Integer);
var
  Reader: TVelnorReader;
begin
  VelnorOpenSerial(Port);
  Reader := TVelnorReader.Create(ReaderMacNo);
  try
    WriteLn(Format('COM%d, reader %d: %s, %d tag(s)',
      [Port, ReaderMacNo, string(Reader.ReadVersion), Length(Reader.ReadUID)]));
  finally
    Reader.Free;
    VelnorClose;
  end;
end;

procedure AskNetworkReader(const Address: string);
var
  Reader: TVelnorReader;
  Written, Data: TBytes;
begin
  VelnorAddRoute(ReaderMacNo, AnsiString(Address));
  Reader := TVelnorReader.Create(ReaderMacNo);
  try
    WriteLn(Format('%s, reader %d: %s', [Address, ReaderMacNo, string(Reader.ReadVersion)]));
    Written := TEncoding.ASCII.GetBytes('0123456789ABCDEF');
    Reader.WriteManyBlock(8, Written);
    Data := Reader.ReadManyBlock(8, 4);
    WriteLn('blocks 8 to 11: ', TEncoding.ASCII.GetString(Data));
  finally
    Reader.Free;
    VelnorClose;
  end;
end;

var
  Address: string;
begin
  Address := '127.0.0.1';
  if ParamCount > 0 then
    Address := ParamStr(1);
  try
    if ParamCount > 1 then
      AskSerialReader(StrToInt(ParamStr(2)));
    AskNetworkReader(Address);
  except
    on E: EVelnorError do
    begin
      WriteLn(ErrOutput, E.Message);
      ExitCode := 1;
    end;
  end;
end.

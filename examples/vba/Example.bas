Attribute VB_Name = "VelnorExample"
' The kit's VBA and VB6 example: a serial or USB reader, a network reader and
' a run of blocks through bindings\vb\Velnor.bas. Import both modules (VBA editor:
' File > Import File), run ReadReaders (Alt+F8 in Office), and read the
' Immediate window (Ctrl+G). A failed call raises the error VelnorCheck makes,
' whose description says it in the binding's words: the links and the route
' go through VelnorOpenSerial, VelnorOpenUsb, VelnorAddRoute and VelnorClose,
' so that it can say which way a call went.
'
' The network reader is machine number 1 on TCP port 5010 of ADDRESS, where
' the simulator kit's `velnor-sim.exe --tcp 127.0.0.1` serves one; set PORT
' to ask a reader with machine number 1 first: 1 to 999 for the serial reader
' on that COM port, VELNOR_USB_PORT (1000) for the USB reader. 32-bit Office
' and VB6 need the win32 kit's VELNOR.dll, 64-bit Office the win64 kit's,
' where Windows finds it (see the kit's README, "32-bit and 64-bit hosts").
Option Explicit

Private Const READER As Long = 1              ' the machine number of each reader
Private Const ADDRESS As String = "127.0.0.1"
Private Const PORT As Long = 0                ' e.g. 3 for COM3, VELNOR_USB_PORT for USB; 0: none

' The text ReadVersion wrote into a buffer of 128 characters.
Private Function UpToZero(ByVal text As String) As String
    UpToZero = Left$(text, InStr(text & vbNullChar, vbNullChar) - 1)
End Function

Public Sub ReadReaders()
    Dim version As String, count As Long, uids(0 To 63) As Byte
    Dim written() As Byte, data(0 To 15) As Byte
    On Error GoTo Failed
    If PORT > 0 Then
        Dim link As String
        If PORT >= VELNOR_USB_PORT Then
            VelnorOpenUsb    ' OpenComm(VELNOR_USB_PORT): the USB reader
            link = "USB"
        Else
            VelnorOpenSerial PORT
            link = "COM" & PORT
        End If
        version = String$(128, vbNullChar)
        VelnorCheck "ReadVersion", ReadVersion(READER, version), READER
        VelnorCheck "ReadUID", ReadUID(READER, count, uids(0)), READER
        Debug.Print link & ", reader " & READER & ": " & UpToZero(version) & ", " & count & " tag(s)"
        VelnorClose
    End If
    VelnorAddRoute READER, ADDRESS
    version = String$(128, vbNullChar)
    VelnorCheck "ReadVersion", ReadVersion(READER, version), READER
    Debug.Print ADDRESS & ", reader " & READER & ": " & UpToZero(version)
    written = StrConv("0123456789ABCDEF", vbFromUnicode)
    VelnorCheck "WriteManyBlock", WriteManyBlock(READER, 8, 4, written(0)), READER
    VelnorCheck "ReadManyBlock", ReadManyBlock(READER, 8, 4, data(0)), READER
    Debug.Print "blocks 8 to 11: " & StrConv(data, vbUnicode)
    VelnorClose
    VelnorClearRoutes
    Exit Sub
Failed:
    Dim message As String
    message = Err.Description
    VelnorClose    ' the library closes no link when it is unloaded
    VelnorClearRoutes
    MsgBox message, vbExclamation, "VELNOR"
End Sub

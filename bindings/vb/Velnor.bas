Attribute VB_Name = "Velnor"
' Velnor.bas - VBA and VB6 declarations of the VELNOR reader library. VB6,
' and VBA 6 or later (Office 2000 and later; 64-bit Office has VBA 7).
'
' Import this module (File > Import File in the VBA editor or in VB6). Every
' export of VELNOR.dll is declared under its own name; VelnorResultText gives
' a result code's meaning and VelnorCheck raises an error for a code other
' than 0. VelnorOpenSerial, VelnorOpenUsb, VelnorClose, VelnorAddRoute and
' VelnorClearRoutes do what OpenComm, StopComm, AddIPList and InitIPList do,
' raise the error of a failure, and remember the link and the routes, so that
' VelnorCheck can say which way a failed call went.
'
' 32-bit Office and VB6 load the 32-bit VELNOR.dll, 64-bit Office (VBA7,
' PtrSafe) the 64-bit build. Windows looks for VELNOR.dll beside the host
' program (EXCEL.EXE, your VB6 program), in the system folders and on PATH;
' put it in one of those, or write its full path in place of "VELNOR.dll".
' VBA's Long is 32 bits in 32-bit and 64-bit Office alike, as the library's
' int; no argument is a pointer-sized value.
'
' Buffers: pass the first element of a Byte array, ByRef (uids(0), data(0));
' the array must hold 64 bytes for ReadUID and 4 per block for the block
' functions. ReadVersion writes into a String of 128 characters made first:
'     Dim text As String: text = String$(128, vbNullChar)
'     If ReadVersion(1, text) = 0 Then text = Left$(text, InStr(text, vbNullChar) - 1)
'
' Example:
'     ' Machine number 1 over TCP port 5010 (a reader on COM3: OpenComm(3) first)
'     VelnorCheck "AddIPList", AddIPList(1, "127.0.0.1")
'     Dim data(0 To 3) As Byte, status As Long
'     VelnorCheck "ReadBlock", ReadBlock(1, 10, status, data(0))
'     StopComm
'
' Routes and readiness: the library takes commands once a link is open or a
' route is registered. StopComm, and every OpenComm (also one that fails),
' leave the routes listed but unable to make the library ready: routed calls
' return 9 until the next AddIPList. So call OpenComm first and AddIPList
' after it; after StopComm or a failed OpenComm, call InitIPList and AddIPList
' again before using the routes (InitIPList first, so that the list, 128
' routes, does not fill with copies).
'
' Versions: VELNOR_BINDING_VERSION is the library version this module was
' made for; VelnorDllFileVersion reads the loaded VELNOR.dll's from its
' version resource. Log both.
Option Explicit

' The version of the library this module was made for (velnor.h's
' VELNOR_VERSION_STRING).
Public Const VELNOR_BINDING_VERSION As String = "1.2.0"

' Result codes.
Public Const VELNOR_OK As Long = 0
Public Const VELNOR_ERR_ARGUMENT As Long = 1
Public Const VELNOR_ERR_NO_REPLY As Long = 2
Public Const VELNOR_ERR_BAD_REPLY As Long = 3
Public Const VELNOR_ERR_READER As Long = 4
Public Const VELNOR_ERR_MACHINE As Long = 5
Public Const VELNOR_ERR_NOT_READY As Long = 9

' OpenComm opens the USB reader from this port number on; 1 to 999 are
' serial ports.
Public Const VELNOR_USB_PORT As Long = 1000

' What VelnorOpenSerial, VelnorOpenUsb, VelnorClose, VelnorAddRoute and
' VelnorClearRoutes did: whether they are in use (VelnorCheck says that
' nothing was sent only then), the link ("COM3", "the USB link") with the
' velnor tool's option for it ("--port 3", "--usb"), and the routes.
Private velnorTracked As Boolean
Private velnorLinkName As String
Private velnorLinkOption As String
Private velnorRouteCount As Long
Private velnorRouteMacs() As Long
Private velnorRouteAddresses() As String

#If VBA7 Then
' Port 1..999: serial port COMn; 1000 and above: the USB reader.
Public Declare PtrSafe Function OpenComm Lib "VELNOR.dll" (ByVal port As Long) As Long
Public Declare PtrSafe Sub StopComm Lib "VELNOR.dll" ()
Public Declare PtrSafe Function InitIPList Lib "VELNOR.dll" () As Long
Public Declare PtrSafe Function AddIPList Lib "VELNOR.dll" (ByVal macNo As Long, ByVal address As String) As Long
Public Declare PtrSafe Function SetLED Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare PtrSafe Function SetBell Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare PtrSafe Function AutoBell Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare PtrSafe Function SetAutoRead Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare PtrSafe Function SetReg Lib "VELNOR.dll" (ByVal macNo As Long, ByVal reg As Byte, ByVal value As Long) As Long
Public Declare PtrSafe Function ReadVersion Lib "VELNOR.dll" (ByVal macNo As Long, ByVal text As String) As Long
Public Declare PtrSafe Function SetNewMacNo Lib "VELNOR.dll" (ByVal macNo As Long, ByVal newMacNo As Long) As Long
Public Declare PtrSafe Function GetMacNo Lib "VELNOR.dll" (ByRef macNo As Long) As Long
Public Declare PtrSafe Function ResetTCPIP Lib "VELNOR.dll" (ByVal macNo As Long) As Long
Public Declare PtrSafe Function ReadUID Lib "VELNOR.dll" (ByVal macNo As Long, ByRef count As Long, ByRef uids As Byte) As Long
Public Declare PtrSafe Function ReadBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal block As Long, ByRef status As Long, ByRef data As Byte) As Long
Public Declare PtrSafe Function WriteBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal block As Long, ByRef data As Byte) As Long
Public Declare PtrSafe Function LockBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal block As Long) As Long
Public Declare PtrSafe Function ReadManyBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal first As Long, ByVal count As Long, ByRef data As Byte) As Long
Public Declare PtrSafe Function WriteManyBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal first As Long, ByVal count As Long, ByRef data As Byte) As Long
#Else
' VB6 and Office before 2010 (always 32-bit).
Public Declare Function OpenComm Lib "VELNOR.dll" (ByVal port As Long) As Long
Public Declare Sub StopComm Lib "VELNOR.dll" ()
Public Declare Function InitIPList Lib "VELNOR.dll" () As Long
Public Declare Function AddIPList Lib "VELNOR.dll" (ByVal macNo As Long, ByVal address As String) As Long
Public Declare Function SetLED Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare Function SetBell Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare Function AutoBell Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare Function SetAutoRead Lib "VELNOR.dll" (ByVal macNo As Long, ByVal switchOn As Long) As Long
Public Declare Function SetReg Lib "VELNOR.dll" (ByVal macNo As Long, ByVal reg As Byte, ByVal value As Long) As Long
Public Declare Function ReadVersion Lib "VELNOR.dll" (ByVal macNo As Long, ByVal text As String) As Long
Public Declare Function SetNewMacNo Lib "VELNOR.dll" (ByVal macNo As Long, ByVal newMacNo As Long) As Long
Public Declare Function GetMacNo Lib "VELNOR.dll" (ByRef macNo As Long) As Long
Public Declare Function ResetTCPIP Lib "VELNOR.dll" (ByVal macNo As Long) As Long
Public Declare Function ReadUID Lib "VELNOR.dll" (ByVal macNo As Long, ByRef count As Long, ByRef uids As Byte) As Long
Public Declare Function ReadBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal block As Long, ByRef status As Long, ByRef data As Byte) As Long
Public Declare Function WriteBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal block As Long, ByRef data As Byte) As Long
Public Declare Function LockBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal block As Long) As Long
Public Declare Function ReadManyBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal first As Long, ByVal count As Long, ByRef data As Byte) As Long
Public Declare Function WriteManyBlock Lib "VELNOR.dll" (ByVal macNo As Long, ByVal first As Long, ByVal count As Long, ByRef data As Byte) As Long
#End If

' What VelnorDllFileVersion takes from Windows.
#If VBA7 Then
Private Declare PtrSafe Function GetModuleHandleW Lib "kernel32" (ByVal moduleName As LongPtr) As LongPtr
Private Declare PtrSafe Function GetModuleFileNameW Lib "kernel32" (ByVal hModule As LongPtr, ByVal fileName As LongPtr, ByVal size As Long) As Long
Private Declare PtrSafe Function GetFileVersionInfoSizeW Lib "version" (ByVal fileName As LongPtr, ByVal handle As LongPtr) As Long
Private Declare PtrSafe Function GetFileVersionInfoW Lib "version" (ByVal fileName As LongPtr, ByVal handle As Long, ByVal size As Long, ByVal data As LongPtr) As Long
Private Declare PtrSafe Function VerQueryValueW Lib "version" (ByVal block As LongPtr, ByVal subBlock As LongPtr, ByRef buffer As LongPtr, ByRef size As Long) As Long
Private Declare PtrSafe Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" (ByRef destination As Any, ByVal source As LongPtr, ByVal size As LongPtr)
#Else
Private Declare Function GetModuleHandleW Lib "kernel32" (ByVal moduleName As Long) As Long
Private Declare Function GetModuleFileNameW Lib "kernel32" (ByVal hModule As Long, ByVal fileName As Long, ByVal size As Long) As Long
Private Declare Function GetFileVersionInfoSizeW Lib "version" (ByVal fileName As Long, ByVal handle As Long) As Long
Private Declare Function GetFileVersionInfoW Lib "version" (ByVal fileName As Long, ByVal handle As Long, ByVal size As Long, ByVal data As Long) As Long
Private Declare Function VerQueryValueW Lib "version" (ByVal block As Long, ByVal subBlock As Long, ByRef buffer As Long, ByRef size As Long) As Long
Private Declare Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" (ByRef destination As Any, ByVal source As Long, ByVal size As Long)
#End If

' The meaning of a result code, as velnor.h words it.
Public Function VelnorResultText(ByVal code As Long) As String
    Select Case code
        Case 0: VelnorResultText = "success"
        Case 1: VelnorResultText = "argument out of range, or the link could not be opened"
        Case 2: VelnorResultText = "no reply from the reader within its wait"
        Case 3: VelnorResultText = "bad reply (malformed, incomplete, of the wrong length or from another reader), " & _
                                   "or a network failure (nothing listening, no answer over the network)"
        Case 4: VelnorResultText = "the reader reported a failure: no tag, a bad block status, " & _
                                   "or a write or lock not acknowledged"
        Case 5: VelnorResultText = "machine number out of range"
        Case 9: VelnorResultText = "not ready: no link open, and no route added since the last StopComm, OpenComm or InitIPList"
        Case Else: VelnorResultText = "unknown result code"
    End Select
End Function

' AddIPList gives codes 1 to 3 meanings of their own.
Public Function VelnorRouteText(ByVal code As Long) As String
    Select Case code
        Case 1: VelnorRouteText = "machine number 0 is refused (256 routes machine number 0)"
        Case 2: VelnorRouteText = "the route list is full"
        Case 3: VelnorRouteText = "the address text is empty or invalid"
        Case Else: VelnorRouteText = VelnorResultText(code)
    End Select
End Function

' Opens serial port COMport (1 to 999), as OpenComm(port); raises the error
' of a failure.
Public Sub VelnorOpenSerial(ByVal port As Long)
    If port < 1 Or port >= VELNOR_USB_PORT Then
        Err.Raise vbObjectError + VELNOR_ERR_ARGUMENT, "VELNOR", "serial port " & port & " is out of range (1..999)"
    End If
    VelnorOpened OpenComm(port), "COM" & port, "--port " & port
End Sub

' Opens the USB reader, as OpenComm(VELNOR_USB_PORT); raises the error of a
' failure.
Public Sub VelnorOpenUsb()
    VelnorOpened OpenComm(VELNOR_USB_PORT), "the USB link", "--usb"
End Sub

Private Sub VelnorOpened(ByVal code As Long, ByVal linkName As String, ByVal linkOption As String)
    velnorTracked = True
    velnorLinkName = ""
    If code = VELNOR_OK Then velnorLinkName = linkName
    velnorLinkOption = linkOption
    VelnorCheck "OpenComm", code
End Sub

' Closes the link, as StopComm.
Public Sub VelnorClose()
    StopComm
    velnorTracked = True
    velnorLinkName = ""
End Sub

' Routes machine number macNo to address, as AddIPList; raises the error of
' a failure.
Public Sub VelnorAddRoute(ByVal macNo As Long, ByVal address As String)
    Dim code As Long
    code = AddIPList(macNo, address)
    velnorTracked = True
    If code = VELNOR_OK Then
        ReDim Preserve velnorRouteMacs(0 To velnorRouteCount)
        ReDim Preserve velnorRouteAddresses(0 To velnorRouteCount)
        velnorRouteMacs(velnorRouteCount) = macNo
        velnorRouteAddresses(velnorRouteCount) = address
        velnorRouteCount = velnorRouteCount + 1
    End If
    VelnorCheck "AddIPList", code
End Sub

' Empties the route list, as InitIPList.
Public Sub VelnorClearRoutes()
    InitIPList
    velnorTracked = True
    velnorRouteCount = 0
End Sub

' The velnor command line that asks the reader the way the failed call did
' and says why it does not answer.
Private Function VelnorWhyCommand(ByVal linkOption As String, ByVal functionName As String, ByVal macNo As Long) As String
    VelnorWhyCommand = "; to find out why, run: velnor " & linkOption & " "
    If functionName = "GetMacNo" Then
        VelnorWhyCommand = VelnorWhyCommand & "get-mac"
    Else
        VelnorWhyCommand = VelnorWhyCommand & "version " & macNo
    End If
End Function

' Which way machine number macNo went, as far as this module knows it: a
' route of VelnorAddRoute, the link of VelnorOpenSerial or VelnorOpenUsb,
' each with the velnor command that tells why it failed there; or that it
' had neither, so that nothing was sent (code 2 only, and only while those
' procedures are in use); else "".
Private Function VelnorWay(ByVal functionName As String, ByVal code As Long, ByVal macNo As Long) As String
    Dim i As Long
    For i = 0 To velnorRouteCount - 1
        If (velnorRouteMacs(i) And &HFF&) = (macNo And &HFF&) Then
            VelnorWay = "; machine number " & macNo & " is routed to " & velnorRouteAddresses(i) & " (TCP port 5010)"
            ' The tool routes machine numbers 1 to 255.
            If (macNo And &HFF&) <> 0 Then
                VelnorWay = VelnorWay & VelnorWhyCommand("--route " & macNo & "=" & velnorRouteAddresses(i), functionName, macNo)
            End If
            Exit Function
        End If
    Next i
    If velnorLinkName <> "" Then
        VelnorWay = "; machine number " & macNo & " went over " & velnorLinkName & _
                    VelnorWhyCommand(velnorLinkOption, functionName, macNo)
    ElseIf velnorTracked And code = VELNOR_ERR_NO_REPLY Then
        VelnorWay = "; machine number " & macNo & " has no route and no serial or USB link is open, so nothing " & _
                    "was sent: open a link (VelnorOpenSerial, VelnorOpenUsb) or add a route (VelnorAddRoute) first"
    End If
End Function

' Raises error vbObjectError + code, "ReadBlock: result 2: no reply ...",
' unless code is 0. Given the machine number the call addressed, the text
' names it ("ReadBlock (machine number 1): result 2: ..."), and its range
' when it is out of it (code 1, or 5 from the tag functions). For codes 2
' and 3 it says which way the call went when the link and the routes were
' made through VelnorOpenSerial, VelnorOpenUsb, VelnorClose, VelnorAddRoute
' and VelnorClearRoutes (a program that calls OpenComm, StopComm, AddIPList
' or InitIPList itself gets none of this), and ends with the velnor command
' that tells why the reader did not answer there.
Public Sub VelnorCheck(ByVal functionName As String, ByVal code As Long, Optional ByVal macNo As Variant)
    If code = VELNOR_OK Then Exit Sub
    Dim meaning As String, where As String, detail As String, macCode As Long
    If functionName = "AddIPList" Then meaning = VelnorRouteText(code) Else meaning = VelnorResultText(code)
    where = functionName
    If Not IsMissing(macNo) Then
        where = where & " (machine number " & macNo & ")"
        Select Case functionName
            Case "ReadUID", "ReadBlock", "WriteBlock", "LockBlock", "ReadManyBlock", "WriteManyBlock": macCode = 5
            Case Else: macCode = 1
        End Select
        If (macNo < 0 Or macNo > 255) And code = macCode Then
            detail = "; machine number " & macNo & " is out of range (0..255)"
        ElseIf code = VELNOR_ERR_NO_REPLY Or code = VELNOR_ERR_BAD_REPLY Then
            detail = VelnorWay(functionName, code, macNo)
        End If
    End If
    Err.Raise vbObjectError + code, "VELNOR", where & ": result " & code & ": " & meaning & detail
End Sub

' The file version of the loaded VELNOR.dll, from its version resource, as
' "major.minor.build.revision" ("1.2.0.0"), read from the module's file.
' "" where there is none, or before the first call into VELNOR.dll (VBA
' loads it then).
Public Function VelnorDllFileVersion() As String
#If VBA7 Then
    Dim hModule As LongPtr, fixedInfo As LongPtr
#Else
    Dim hModule As Long, fixedInfo As Long
#End If
    Dim path As String, size As Long, fixedSize As Long, data() As Byte, parts(0 To 3) As Long
    hModule = GetModuleHandleW(StrPtr("VELNOR.dll"))
    If hModule = 0 Then Exit Function
    path = String$(32768, vbNullChar)
    size = GetModuleFileNameW(hModule, StrPtr(path), 32768)
    If size = 0 Then Exit Function
    path = Left$(path, size)
    size = GetFileVersionInfoSizeW(StrPtr(path), 0)
    If size = 0 Then Exit Function
    ReDim data(0 To size - 1)
    If GetFileVersionInfoW(StrPtr(path), 0, size, VarPtr(data(0))) = 0 Then Exit Function
    If VerQueryValueW(VarPtr(data(0)), StrPtr("\"), fixedInfo, fixedSize) = 0 Then Exit Function
    If fixedSize < 16 Or fixedInfo = 0 Then Exit Function
    ' VS_FIXEDFILEINFO: signature, structure version, then the file version's
    ' high and low 32 bits.
    CopyMemory parts(0), fixedInfo, 16
    VelnorDllFileVersion = (parts(2) \ &H10000) & "." & (parts(2) And &HFFFF&) & "." & _
                           (parts(3) \ &H10000) & "." & (parts(3) And &HFFFF&)
End Function

' Velnor.vb - VB.NET declarations of the VELNOR reader library. VB 14
' (Visual Studio 2015) or later.
'
' VelnorNative declares every export of VELNOR.dll under its own name, StdCall
' (the 32-bit DLL's convention; ignored on x64). VelnorException turns a result
' code other than 0 into an exception with the code's meaning:
'
'     ' Machine number 1 over TCP port 5010 (a reader on COM3: OpenComm(3) first)
'     VelnorException.Check("AddIPList", VelnorNative.AddIPList(1, "127.0.0.1"))
'     Dim data(3) As Byte, status As Integer
'     VelnorException.Check("ReadBlock", VelnorNative.ReadBlock(1, 10, status, data))
'     VelnorNative.StopComm()
'
' Routes and readiness: the library takes commands once a link is open or a
' route is registered. StopComm, and every OpenComm (also one that fails),
' leave the routes listed but unable to make the library ready: routed calls
' return 9 until the next AddIPList. So call OpenComm first and AddIPList
' after it; after StopComm or a failed OpenComm, call InitIPList and AddIPList
' again before using the routes (InitIPList first, so that the list, 128
' routes, does not fill with copies).
'
' Versions: VelnorNative.BindingVersion is the library version this file was
' made for; VelnorNative.DllFileVersion() reads the loaded VELNOR.dll's from
' its version resource. Log both.
'
' Keep VELNOR.dll beside the program: the 32-bit DLL needs an x86 process
' (<PlatformTarget>x86</PlatformTarget>), the 64-bit build an x64 one. The
' library keeps one state per process and runs calls from several threads
' one at a time. Byte arrays must hold 64 bytes for ReadUID and 4 per block for the
' block functions.
Imports System
Imports System.Diagnostics
Imports System.Runtime.InteropServices
Imports System.Text

Namespace Global.Velnor

    Public NotInheritable Class VelnorNative
        Private Sub New()
        End Sub

        Public Const Dll As String = "VELNOR.dll"

        ' The version of the library this file was made for (velnor.h's
        ' VELNOR_VERSION_STRING).
        Public Const BindingVersion As String = "1.2.0"

        ' port 1..999: serial port COMport; 1000 and above: the USB reader.
        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function OpenComm(ByVal port As Integer) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Sub StopComm()
        End Sub

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function InitIPList() As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function AddIPList(ByVal macNo As Integer, <MarshalAs(UnmanagedType.LPStr)> ByVal address As String) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function SetLED(ByVal macNo As Integer, ByVal switchOn As Integer) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function SetBell(ByVal macNo As Integer, ByVal switchOn As Integer) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function AutoBell(ByVal macNo As Integer, ByVal switchOn As Integer) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function SetAutoRead(ByVal macNo As Integer, ByVal switchOn As Integer) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function SetReg(ByVal macNo As Integer, ByVal reg As Byte, ByVal value As Integer) As Integer
        End Function

        ' text: New StringBuilder(128) at least.
        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
        Public Shared Function ReadVersion(ByVal macNo As Integer, ByVal text As StringBuilder) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function SetNewMacNo(ByVal macNo As Integer, ByVal newMacNo As Integer) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function GetMacNo(<Out> ByRef macNo As Integer) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function ResetTCPIP(ByVal macNo As Integer) As Integer
        End Function

        ' uids: 64 bytes; count: whole 8-byte identifiers.
        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function ReadUID(ByVal macNo As Integer, <Out> ByRef count As Integer, <Out> ByVal uids As Byte()) As Integer
        End Function

        ' data: 4 bytes.
        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function ReadBlock(ByVal macNo As Integer, ByVal block As Integer, <Out> ByRef status As Integer, <Out> ByVal data As Byte()) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function WriteBlock(ByVal macNo As Integer, ByVal block As Integer, <[In]> ByVal data As Byte()) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function LockBlock(ByVal macNo As Integer, ByVal block As Integer) As Integer
        End Function

        ' data: 4 * count bytes; first + count at most 243.
        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function ReadManyBlock(ByVal macNo As Integer, ByVal first As Integer, ByVal count As Integer, <Out> ByVal data As Byte()) As Integer
        End Function

        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>
        Public Shared Function WriteManyBlock(ByVal macNo As Integer, ByVal first As Integer, ByVal count As Integer, <[In]> ByVal data As Byte()) As Integer
        End Function

        <DllImport("kernel32.dll", CharSet:=CharSet.Unicode)>
        Private Shared Function GetModuleHandleW(ByVal moduleName As String) As IntPtr
        End Function

        <DllImport("kernel32.dll", CharSet:=CharSet.Unicode)>
        Private Shared Function GetModuleFileNameW(ByVal hModule As IntPtr, ByVal fileName As StringBuilder, ByVal size As Integer) As Integer
        End Function

        ' The file version of the loaded VELNOR.dll, from its version resource
        ' ("1.2.0.0"): Windows reads it from the module's file
        ' (GetFileVersionInfo, VerQueryValue). Nothing where there is none.
        ' Loads the DLL if no call has yet.
        Public Shared Function DllFileVersion() As String
            If Environment.OSVersion.Platform <> PlatformID.Win32NT Then Return Nothing
            Marshal.Prelink(GetType(VelnorNative).GetMethod("StopComm"))  ' loads VELNOR.dll, calls nothing
            Dim hModule As IntPtr = GetModuleHandleW(Dll)
            Dim path As New StringBuilder(32768)
            If hModule = IntPtr.Zero OrElse GetModuleFileNameW(hModule, path, path.Capacity) = 0 Then Return Nothing
            Dim info As FileVersionInfo = FileVersionInfo.GetVersionInfo(path.ToString())
            If info.FileVersion Is Nothing Then Return Nothing
            Return info.FileMajorPart & "." & info.FileMinorPart & "." & info.FileBuildPart & "." & info.FilePrivatePart
        End Function
    End Class

    ' A library call that did not return 0: the function, the code, its meaning,
    ' the machine number it addressed (Nothing when not given) and what this
    ' file can tell beyond the code (Detail, or Nothing).
    Public Class VelnorException
        Inherits Exception

        Public ReadOnly Property FunctionName As String
        Public ReadOnly Property Code As Integer
        Public ReadOnly Property Meaning As String
        Public ReadOnly Property MacNo As Integer?
        Public ReadOnly Property Detail As String

        Public Sub New(ByVal functionName As String, ByVal code As Integer, ByVal meaning As String,
                       Optional ByVal macNo As Integer? = Nothing, Optional ByVal detail As String = Nothing)
            MyBase.New(functionName & If(macNo.HasValue, " (machine number " & macNo.Value & ")", "") &
                       ": result " & code & ": " & meaning & If(detail Is Nothing, "", "; " & detail))
            Me.FunctionName = functionName
            Me.Code = code
            Me.Meaning = meaning
            Me.MacNo = macNo
            Me.Detail = detail
        End Sub

        ' Throws unless code is 0; AddIPList's codes 1 to 3 get its own meanings.
        Public Shared Sub Check(ByVal functionName As String, ByVal code As Integer)
            If code = 0 Then Return
            Dim meaning As String = If(functionName = "AddIPList", RouteText(code), ResultText(code))
            Throw New VelnorException(functionName, code, meaning)
        End Sub

        ' Throws unless code is 0, naming the machine number the call addressed:
        '     VelnorException.Check("ReadBlock", VelnorNative.ReadBlock(1, 10, status, data), 1)
        ' A machine number out of range is named with its range (code 1, or 5
        ' from the tag functions). This file does not see the routes and links:
        ' for code 2 the detail says when the library sends nothing.
        Public Shared Sub Check(ByVal functionName As String, ByVal code As Integer, ByVal macNo As Integer)
            If code = 0 Then Return
            Dim detail As String = Nothing
            Dim tagFunction As Boolean = Array.IndexOf(TagFunctions, functionName) >= 0
            If (macNo < 0 OrElse macNo > 255) AndAlso code = If(tagFunction, 5, 1) Then
                detail = "machine number " & macNo & " is out of range (0..255)"
            ElseIf code = 2 Then
                detail = "with no route (AddIPList) for machine number " & macNo &
                         " and no serial or USB link open (OpenComm), the library sends nothing and returns 2 at once"
            End If
            Throw New VelnorException(functionName, code, ResultText(code), macNo, detail)
        End Sub

        ' The library gives 5, not 1, for the machine number of these.
        Private Shared ReadOnly TagFunctions As String() =
            {"ReadUID", "ReadBlock", "WriteBlock", "LockBlock", "ReadManyBlock", "WriteManyBlock"}

        ' The meaning of a result code, as velnor.h words it.
        Public Shared Function ResultText(ByVal code As Integer) As String
            Select Case code
                Case 0 : Return "success"
                Case 1 : Return "argument out of range, or the link could not be opened"
                Case 2 : Return "no reply from the reader within its wait"
                Case 3 : Return "bad reply (malformed, incomplete, of the wrong length or from another reader), " &
                                "or a network failure (nothing listening, no answer over the network)"
                Case 4 : Return "the reader reported a failure: no tag, a bad block status, " &
                                "or a write or lock not acknowledged"
                Case 5 : Return "machine number out of range"
                Case 9 : Return "not ready: no link open, and no route added since the last StopComm, OpenComm or InitIPList"
                Case Else : Return "unknown result code"
            End Select
        End Function

        ' AddIPList gives codes 1 to 3 meanings of their own.
        Public Shared Function RouteText(ByVal code As Integer) As String
            Select Case code
                Case 1 : Return "machine number 0 is refused (256 routes machine number 0)"
                Case 2 : Return "the route list is full"
                Case 3 : Return "the address text is empty or invalid"
                Case Else : Return ResultText(code)
            End Select
        End Function
    End Class

End Namespace

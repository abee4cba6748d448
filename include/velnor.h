/*
 * velnor.h - host interface of the VELNOR reader library.
 *
 * Every function addresses one radio-frequency tag reader by its machine
 * number, sends it one request over the open serial or USB link (or over TCP
 * when the machine number has an IP route), judges the reply and returns one of
 * the VELNOR_* result codes below. Output buffers are written only when the
 * result is VELNOR_OK.
 *
 * The library keeps one frame buffer and takes no lock: make one call at a
 * time.
 */
#ifndef VELNOR_H
#define VELNOR_H

/* Version of this header and of the library built with it. */
#define VELNOR_VERSION_MAJOR  1
#define VELNOR_VERSION_MINOR  1
#define VELNOR_VERSION_PATCH  0
#define VELNOR_VERSION_STRING "1.1.0"

/* Calling convention of every export: stdcall on 32-bit Windows (the callee
 * pops its arguments), the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#  define VELNOR_CALL __stdcall
#else
#  define VELNOR_CALL
#endif

/* Symbol visibility: the Windows DLL exports through its .def file; the Linux
 * library is built with hidden visibility and marks only these names. */
#if defined(VELNOR_BUILDING_LIBRARY) && !defined(_WIN32)
#  define VELNOR_API __attribute__((visibility("default")))
#else
#  define VELNOR_API
#endif

/* Result codes. */
#define VELNOR_OK            0 /* success; outputs written */
#define VELNOR_ERR_ARGUMENT  1 /* argument out of range; OpenComm: the link could not be opened; AddIPList: machine number 0 */
#define VELNOR_ERR_NO_REPLY  2 /* no reply within the wait budget; AddIPList: the route list is full */
#define VELNOR_ERR_BAD_REPLY 3 /* reply malformed, incomplete, of a wrong length or from another reader; AddIPList: empty or invalid address text */
#define VELNOR_ERR_READER    4 /* the reader reported failure: no whole tag identifier, block status above 1, write or lock not acknowledged */
#define VELNOR_ERR_MACHINE   5 /* machine number out of range (tag memory commands) */
#define VELNOR_ERR_NOT_READY 9 /* no link open and no route registered */

/* The meaning of a result code in words, for messages to users. Defined here
 * rather than exported, so the library's exports stay the reader operations.
 * AddIPList gives codes 1 to 3 meanings of its own (see above). */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define VELNOR_INLINE static inline
#elif defined(_MSC_VER)
#  define VELNOR_INLINE static __inline
#elif defined(__GNUC__)
#  define VELNOR_INLINE static __inline__
#else
#  define VELNOR_INLINE static
#endif
VELNOR_INLINE const char *VelnorResultText(int code)
{
    switch (code) {
    case VELNOR_OK: return "success";
    case VELNOR_ERR_ARGUMENT: return "argument out of range, or the link could not be opened";
    case VELNOR_ERR_NO_REPLY: return "no reply from the reader within its wait";
    case VELNOR_ERR_BAD_REPLY:
        return "bad reply (malformed, incomplete, of the wrong length or from another reader), "
               "or a network failure (nothing listening, no answer over the network)";
    case VELNOR_ERR_READER:
        return "the reader reported a failure: no tag, a bad block status, "
               "or a write or lock not acknowledged";
    case VELNOR_ERR_MACHINE: return "machine number out of range";
    case VELNOR_ERR_NOT_READY: return "not ready: no link open and no route registered";
    default: return "unknown result code";
    }
}

#ifdef __cplusplus
extern "C" {
#endif

/* Links. Port 1 to 999 opens serial port COMn; 1000 and above open the USB
 * reader. Always closes the link that was open first. */
VELNOR_API int VELNOR_CALL OpenComm(int port);
VELNOR_API void VELNOR_CALL StopComm(void);

/* IP routes: requests for a registered machine number travel over TCP to port
 * 5010 of its IPv4 address, whichever link is open. */
VELNOR_API int VELNOR_CALL InitIPList(void);
VELNOR_API int VELNOR_CALL AddIPList(int macNo, const char *address);

/* Reader control. A non-zero switch turns the feature on. */
VELNOR_API int VELNOR_CALL SetLED(int macNo, int on);
VELNOR_API int VELNOR_CALL SetBell(int macNo, int on);
VELNOR_API int VELNOR_CALL AutoBell(int macNo, int on);
VELNOR_API int VELNOR_CALL SetAutoRead(int macNo, int on);
VELNOR_API int VELNOR_CALL SetReg(int macNo, unsigned char reg, int value);
/* text: at least 128 bytes; receives a zero-terminated version text. */
VELNOR_API int VELNOR_CALL ReadVersion(int macNo, char *text);
VELNOR_API int VELNOR_CALL SetNewMacNo(int macNo, int newMacNo);
/* Asks machine number 255 who answers; writes 0 to 255. */
VELNOR_API int VELNOR_CALL GetMacNo(int *macNo);
VELNOR_API int VELNOR_CALL ResetTCPIP(int macNo);

/* Tag memory: blocks of 4 bytes, numbered 0 to 243. */
/* count: whole 8-byte identifiers; uids: at least 64 bytes. */
VELNOR_API int VELNOR_CALL ReadUID(int macNo, int *count, unsigned char *uids);
VELNOR_API int VELNOR_CALL ReadBlock(int macNo, int block, int *status, unsigned char *data);
VELNOR_API int VELNOR_CALL WriteBlock(int macNo, int block, const unsigned char *data);
VELNOR_API int VELNOR_CALL LockBlock(int macNo, int block);
/* Runs of blocks first .. first+count-1 (ending at block 242 at the latest);
 * each block is tried up to 11 times. data: 4 * count bytes. */
VELNOR_API int VELNOR_CALL ReadManyBlock(int macNo, int first, int count, unsigned char *data);
VELNOR_API int VELNOR_CALL WriteManyBlock(int macNo, int first, int count, const unsigned char *data);

#ifdef __cplusplus
}
#endif

#endif /* VELNOR_H */

/**
 * @mainpage VELNOR reference
 *
 * VELNOR drives radio-frequency tag readers. A host program loads `VELNOR.dll` (Windows) or `libvelnor.so` (Linux)
 * and calls the functions declared in velnor.h, the one header for C and C++. This reference is made from that
 * header's comments: the functions, constants and macros are all on the page of velnor.h.
 *
 * @section calls Calls and results
 *
 * Each reader and tag function addresses one reader by its machine number (0 to 255), sends it one request, waits
 * for the reply, judges it and returns a result code: #VELNOR_OK or one of the `VELNOR_ERR_` codes, whose meaning
 * for that function its page gives. Outputs are written only when the result is #VELNOR_OK (a run of blocks that
 * stops part-way has done the blocks before the failing one: see ReadManyBlock()). The caller owns every buffer and
 * the library takes no buffer sizes: 128 bytes for ReadVersion(), 64 for ReadUID(), 4 per block.
 *
 * Before a reader or tag function sends anything it tests, in this order, that the library is ready (else
 * #VELNOR_ERR_NOT_READY) and that its arguments are in range (else #VELNOR_ERR_ARGUMENT, or #VELNOR_ERR_MACHINE
 * for the machine number of a tag function). Negative numbers are out of range too.
 *
 * @section links Links
 *
 * - **Serial**: OpenComm() with a port number up to 999 opens serial port `COMn` (19200 baud, 8 data bits, no
 *   parity, one stop bit, binary, no software flow control). A reader finishes the reply it started even after the
 *   call gave up on it, so after a call that got no whole reply, the next call over the serial link first waits
 *   for that reply and drops it (see "How long a call blocks"): a reply that comes within one wait budget after its
 *   call gave up is never taken as a later call's reply. One that comes later than that cannot be told apart,
 *   since nothing in a reply ties it to its request.
 * - **USB**: OpenComm() with 1000 or more opens the USB reader through the vendor's USBXpress library
 *   (`SiUSBXp.dll`). The USB form of a request carries no machine number, and neither does the reply: every
 *   machine number reaches the one USB reader, and its reply passes for that number's. The device is opened again
 *   before every exchange, with a device handle of its own, and the earlier handle is not closed (StopComm()
 *   closes the last): with a vendor library that grants every open, each exchange leaves one more handle open.
 * - **Network**: AddIPList() routes a machine number to the IPv4 address of a reader on the network; each request
 *   for it travels over a TCP connection of its own to port 5010 of that address.
 *
 * At most one serial or USB link is open at a time. Each request goes over the network when its machine number
 * has a route, whatever link is open; otherwise over the open serial or USB link; with none open (the library
 * being ready through routes alone) it returns #VELNOR_ERR_NO_REPLY at once.
 *
 * @section ready When the library is ready
 *
 * The reader and tag functions work only while the library is ready; otherwise they return
 * #VELNOR_ERR_NOT_READY at once and send nothing. A successful OpenComm() makes the library ready, and so does
 * every route that AddIPList() accepts, also with no link open.
 *
 * StopComm() ends both, and so does every OpenComm(), which begins with StopComm(). After StopComm(), or after an
 * OpenComm() that fails, the routes stay listed but no longer make the library ready: every reader and tag
 * function, for routed machine numbers too, returns #VELNOR_ERR_NOT_READY until OpenComm() succeeds or AddIPList()
 * accepts a route again. After a successful OpenComm() the routes still send their machine numbers over the
 * network. InitIPList() ends the readiness that routes gave; an open link keeps the library ready.
 *
 * So open the serial or USB link first and add the routes after it. To go on with routes alone after StopComm(),
 * call InitIPList() and add them again: AddIPList() for a machine number that is already listed makes the library
 * ready too, but it keeps the first route of that number and takes one more of the 128 entries each time.
 *
 * @section blocking How long a call blocks
 *
 * Every function runs on the caller's thread; a reader or tag function returns when its exchange has ended. One
 * that returns #VELNOR_ERR_NOT_READY or an argument error returns at once, and so do AddIPList(), InitIPList() and
 * a request for an unrouted machine number while no link is open. Otherwise each function has a wait budget,
 * counted in polls of 10 ms (20, 30, 40 or 50; each function's page gives its own):
 *
 * - **Serial**: about budget x 10 ms. The port is polled every 10 ms, and the reply is read once the number of
 *   waiting bytes has stayed the same from one poll to the next, so even a reply that comes at once takes about
 *   20 ms. On a Windows older than Windows 10 version 1803, where a wait of 10 ms lasts a whole tick of the system
 *   timer (15.6 ms by default), count that instead of 10 ms. On Linux, writing the request into a full output queue
 *   of the port also waits, up to a second each time the queue has no room. After a call that got no whole reply
 *   (none within its budget, or one cut short), the next serial call first waits for that reply, until it has come
 *   or the failed call's budget has passed again since it gave up; time the host spent between the calls counts.
 *   So against a reader that is off, calls one after the other take about twice their budget each; after a
 *   success nothing is waited for.
 * - **USB**: about budget x 10 ms (polls as on the serial link), and 10 ms more for the rest of a reply. Besides,
 *   the device is opened again before every exchange, the vendor's read and write calls may each take up to
 *   200 ms, and reading away bytes left from an earlier reply (a reader that sends on its own) may take up to
 *   the budget again before the request goes out.
 * - **Network**: the budget plays no part: up to about one second each for connecting, sending and receiving, so
 *   about one second for a reader that cannot be reached or does not answer. A refused connection fails at once.
 *
 * ReadManyBlock() and WriteManyBlock() make up to 11 attempts per block, each a whole exchange. For example,
 * `ReadManyBlock(1, 0, 242, data)` reads blocks 0 to 241:
 *
 * - against a serial reader that answers at once, each block takes about 20 ms: about 5 s in all;
 * - against a silent serial reader, block 0 fails 11 times with a budget of 40 polls each, each retry first waiting
 *   0.4 s for the late reply of the attempt before, and the run stops there after about 11 x 0.4 s + 10 x 0.4 s =
 *   8.4 s with #VELNOR_ERR_NO_REPLY; against a silent reader on the network it stops after about 11 x 1 s = 11 s
 *   with #VELNOR_ERR_BAD_REPLY;
 * - against a serial reader that answers every block only at its 11th attempt, the run takes 242 x 11 exchanges,
 *   about 242 x (10 x 0.8 s + 20 ms), some 32 minutes, and still returns #VELNOR_OK.
 *
 * @section threads Calls from several threads
 *
 * The library keeps one frame buffer and one state for the whole process. Calls from several threads are safe:
 * each function holds one lock of the library for its whole duration, so calls that overlap run one after the
 * other, each whole, and every reply reaches the call that asked for it. They run in the order they came: a call
 * waits for the calls that were in progress or waiting when it came, and for no call that comes after it, each of
 * those for as long as it takes: a run of blocks for all its blocks (see above), a silent network reader about a
 * second per attempt. So a UI thread's single call beside a worker that reads runs of blocks in a loop waits for
 * the run in progress, never for the worker's next one. StopComm() from another thread waits for the
 * calls before it to end rather than cutting them short, and so does OpenComm(). A host that makes one call at a
 * time sees no difference.
 *
 * What threads and processes may do around the calls:
 * - A thread cancelled with pthread_cancel() (Linux) inside a call, or while it waits for one, is cancelled once
 *   its call has ended: no function is a cancellation point.
 * - A child process made with fork() (Linux) while another thread is inside a call, as Python's multiprocessing
 *   does, starts with no call in progress: its calls do not wait for a thread it does not have. It shares the
 *   parent's open link, so only one of the two should use that.
 * - A process may end (exit()) while other threads are inside calls.
 * - Windows: a DLL's DllMain, which runs under the system's loader lock, may call the library while other threads
 *   open and close the USB link: the library loads the vendor's library, looks up its functions and frees it
 *   without holding its own lock, so it never waits for the loader lock while holding its own. (Microsoft still
 *   advises against calling other DLLs from DllMain: an exchange on the network starts and stops Windows Sockets,
 *   which may load libraries of their own.)
 * - Windows: a process that ends kills its other threads before it calls the DllMain of its DLLs with
 *   DLL_PROCESS_DETACH. A call made from there that finds the lock held, by a thread the end has killed inside a
 *   call or waiting for one, does not wait and does nothing: the reader and tag functions return
 *   #VELNOR_ERR_NOT_READY, OpenComm() returns #VELNOR_ERR_ARGUMENT and StopComm() closes nothing (the system closes
 *   the link as the process ends); InitIPList() and AddIPList(), which touch only the library's memory, do their
 *   work.
 * - A thread killed inside a call in any other way (TerminateThread() on Windows, or a signal handler that never
 *   returns to the call) leaves the call unfinished and the lock held, and every later call waits for ever. No
 *   library can promise more: do not kill a thread that may be inside a call.
 *
 * Call StopComm() before unloading the library: unloading closes no link, and no call may still be running then.
 */

/**
 * @file
 * The host interface of the VELNOR tag reader library, for C and C++.
 *
 * Every function is declared here with its arguments, its outputs, the result codes it returns and what each means
 * for it. The main page says how the library chooses a link, when it is ready and how long a call can block.
 */
#ifndef VELNOR_H
#define VELNOR_H

/** @name Version
 * The version of this header and of the library built with it.
 * @{ */
#define VELNOR_VERSION_MAJOR  1       /**< Major version: changes when the interface does. */
#define VELNOR_VERSION_MINOR  2       /**< Minor version. */
#define VELNOR_VERSION_PATCH  0       /**< Patch version. */
#define VELNOR_VERSION_STRING "1.2.0" /**< The whole version as text: major.minor.patch. */
/** @} */

/** @name Declaration macros
 * @{ */

/**
 * @def VELNOR_CALL
 * Calling convention of every export: `__stdcall` on 32-bit Windows (the callee pops its arguments), the
 * platform's default elsewhere.
 */
#if defined(_WIN32) && !defined(_WIN64)
#  define VELNOR_CALL __stdcall
#else
#  define VELNOR_CALL
#endif

/**
 * @def VELNOR_API
 * Symbol visibility of the exports: the Windows DLL exports through its .def file; the Linux library is built
 * with hidden visibility and marks only these names. Empty for hosts.
 */
#if defined(VELNOR_BUILDING_LIBRARY) && !defined(_WIN32)
#  define VELNOR_API __attribute__((visibility("default")))
#else
#  define VELNOR_API
#endif

/**
 * @def VELNOR_INLINE
 * How the header defines its own helper functions (VelnorResultText(), VelnorRouteText()): `static inline`
 * in C++ and C99, the compiler's own spelling of inline before that.
 */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define VELNOR_INLINE static inline
#elif defined(_MSC_VER)
#  define VELNOR_INLINE static __inline
#elif defined(__GNUC__)
#  define VELNOR_INLINE static __inline__
#else
#  define VELNOR_INLINE static
#endif
/** @} */

/** @name Result codes
 * Every function but StopComm() returns one of these. What a code means for a function is on that function's
 * page; AddIPList() gives codes 1 to 3 meanings of its own.
 * @{ */
#define VELNOR_OK            0 /**< Success; the outputs are written. */
#define VELNOR_ERR_ARGUMENT  1 /**< An argument is out of range; OpenComm(): the link could not be opened; AddIPList(): machine number 0. */
#define VELNOR_ERR_NO_REPLY  2 /**< No reply within the wait; AddIPList(): the route list is full. */
#define VELNOR_ERR_BAD_REPLY 3 /**< Bad reply (malformed, incomplete, wrong length, other reader) or failed exchange; AddIPList(): bad address. */
#define VELNOR_ERR_READER    4 /**< The reader reported failure: no whole tag identifier, a block status above 1, a write or lock not acknowledged. */
#define VELNOR_ERR_MACHINE   5 /**< Machine number out of range, for the tag memory functions (the reader functions give #VELNOR_ERR_ARGUMENT). */
#define VELNOR_ERR_NOT_READY 9 /**< Not ready: no link open, and no route added since the last StopComm(), OpenComm() or InitIPList(). */
/** @} */

/** @name Result texts
 * The meanings of the result codes in words, for messages to users. Defined in this header rather than exported,
 * so that the library's exports stay the reader operations.
 * @{ */

/**
 * The meaning of a result code in words.
 * @param code a result code of any function (for AddIPList(), see VelnorRouteText()).
 * @return a constant zero-terminated text; "unknown result code" for a code the library does not return.
 */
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
    case VELNOR_ERR_NOT_READY: return "not ready: no link open, and no route added since the last StopComm, OpenComm or InitIPList";
    default: return "unknown result code";
    }
}

/**
 * The meaning of a result of AddIPList() in words: its own for codes 1 to 3, VelnorResultText()'s for the
 * others.
 * @param code a result code of AddIPList().
 * @return a constant zero-terminated text.
 */
VELNOR_INLINE const char *VelnorRouteText(int code)
{
    switch (code) {
    case VELNOR_ERR_ARGUMENT: return "machine number 0 is refused (256 routes machine number 0)";
    case VELNOR_ERR_NO_REPLY: return "the route list is full";
    case VELNOR_ERR_BAD_REPLY: return "the address text is empty or invalid";
    default: return VelnorResultText(code);
    }
}
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** @name Links
 * @{ */

/**
 * Opens the serial or USB link, closing the link that was open first.
 *
 * Runs StopComm() first, whatever link was open, and so ends the readiness that routes gave, also when the open
 * fails. Port numbers up to 999 open serial port `COMn` at 19200 baud, 8 data bits, no parity and one stop bit,
 * for binary frames (no XON/XOFF flow control in either direction; hardware flow control as the port has it, and
 * on Windows the modem lines too, while on Linux the port ignores them, `CLOCAL`, so that it opens and reads
 * without a carrier), held exclusively until the link closes. On Windows that is `\\.\COMn`, so COM10 and above work too, and 0 and
 * negative numbers name no port. On Linux it is the device that the environment variable `VELNOR_COMn` names,
 * else `/dev/ttySm` with m = n - 1. 1000 and above open the USB reader: device 0 of the vendor's USBXpress library,
 * `SiUSBXp.dll` (`libSiUSBXp.so` on Linux), which on Windows is loaded only from this library's folder, the
 * program's folder or the system folder (by the plain search only on a Windows that lacks the safe one).
 *
 * On success the library is ready until StopComm() or the next OpenComm(), and routed machine numbers still go
 * over the network. On failure no link is open and the library is not ready, routes or not, until OpenComm()
 * succeeds or AddIPList() accepts a route. Takes as long as the port or the vendor library takes to open.
 *
 * @param port serial port number (999 and below), or 1000 and above for the USB reader.
 * @retval VELNOR_OK the link is open.
 * @retval VELNOR_ERR_ARGUMENT the link could not be opened: no such port, a port that another program holds, or
 * settings that the port refuses; for USB, no vendor library, no device, or a vendor call that failed.
 */
VELNOR_API int VELNOR_CALL OpenComm(int port);

/**
 * Closes the open serial or USB link; the library is then not ready.
 *
 * Closes nothing when no link is open, so calling it again is harmless. The routes stay listed but no longer make
 * the library ready: every reader and tag function, for routed machine numbers too, returns #VELNOR_ERR_NOT_READY
 * until OpenComm() succeeds or AddIPList() accepts a route. Call it before unloading the library: unloading closes
 * no link, so an open port or USB device would stay open until the process ends.
 *
 * @return nothing: it cannot fail.
 */
VELNOR_API void VELNOR_CALL StopComm(void);
/** @} */

/** @name Network routes
 * A routed machine number goes over the network, whatever serial or USB link is open: every request for it opens
 * a TCP connection of its own to port 5010 of its address and closes it after the reply. The route list holds up
 * to 128 routes; only the whole list can be cleared.
 * @{ */

/**
 * Empties the route list.
 *
 * Afterwards no machine number is routed. Ends the readiness that routes gave; a library with an open link stays
 * ready. Works in every state.
 *
 * @retval VELNOR_OK always.
 */
VELNOR_API int VELNOR_CALL InitIPList(void);

/**
 * Routes a machine number to a reader on the network, and makes the library ready.
 *
 * From now on every request for the machine number travels over a TCP connection of its own to port 5010 of
 * `address`, whatever link is open. The route list keeps its own copy of the text. The first route of a machine
 * number is the one used: adding another for the same number appends an entry that is never used, so to change a
 * route, call InitIPList() and add the routes again.
 *
 * On success the library is ready, also with no link open, until StopComm(), OpenComm() or InitIPList(). A refused
 * route changes nothing. Works in every state: never returns #VELNOR_ERR_NOT_READY. Nothing is sent; the address
 * is not tried until a request goes to it.
 *
 * @param macNo machine number; its low 8 bits are routed, so 256 routes machine number 0 and -1 routes 255, and
 * negative numbers are taken like any other. Only 0 itself is refused.
 * @param address IPv4 address text, zero-terminated, in the forms that `inet_addr` reads (`192.168.1.50`, also
 * `10.1` for 10.0.0.1, or octal and hexadecimal parts); not a host name.
 * @retval VELNOR_OK the route was added.
 * @retval VELNOR_ERR_ARGUMENT `macNo` is 0 (machine number 0 is routed as 256).
 * @retval VELNOR_ERR_NO_REPLY the route list is full: it holds 128 routes (tested before the address).
 * @retval VELNOR_ERR_BAD_REPLY `address` is null, empty or not an IPv4 address text (255.255.255.255 included, in
 * any spelling), or there is no memory for its copy.
 */
VELNOR_API int VELNOR_CALL AddIPList(int macNo, const char *address);
/** @} */

/** @name Reader control
 * Each of these functions makes exactly one exchange with the reader whose machine number it is given, with the
 * wait budget named on its page. Unless a page says otherwise, the reply must be a frame from that reader:
 *
 * - #VELNOR_ERR_NOT_READY: the library is not ready (see the main page); nothing is sent.
 * - #VELNOR_ERR_ARGUMENT: an argument is out of range; nothing is sent.
 * - #VELNOR_ERR_NO_REPLY: no reply within the wait budget, a reply of exactly two bytes, or, at once, an unrouted
 *   machine number while no serial or USB link is open.
 * - #VELNOR_ERR_BAD_REPLY: the reply is not a frame (its first byte is not 0x10) or comes from another machine
 *   number, or the exchange failed: any failure on the network (no connection, or nothing received within the
 *   second), a failed USB step, a failed read of the serial port, or a reply that never arrived whole (its own
 *   form announces bytes that did not come within the wait). No function succeeds on bytes the reader never sent.
 *
 * The four control functions share one control byte for the whole library, not one per reader: each changes its
 * own feature in it (bell 0x01, LED 0x02, automatic bell 0x10, automatic reading 0x20) and sends all of it, so a
 * reader gets the last state of all four features set through any machine number. The new byte stays even when
 * the reader does not answer; a call refused with #VELNOR_ERR_NOT_READY or #VELNOR_ERR_ARGUMENT leaves it as it
 * was.
 * @{ */

/**
 * Switches the reader's LED on or off, and the automatic bell off.
 * Wait budget: 20 polls.
 * @param macNo machine number, 0 to 255.
 * @param on non-zero for on, 0 for off.
 * @retval VELNOR_OK the reader answered.
 * @retval VELNOR_ERR_ARGUMENT `macNo` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL SetLED(int macNo, int on);

/**
 * Switches the reader's bell on or off, and the automatic bell off.
 * Wait budget: 20 polls.
 * @param macNo machine number, 0 to 255.
 * @param on non-zero for on, 0 for off.
 * @retval VELNOR_OK the reader answered.
 * @retval VELNOR_ERR_ARGUMENT `macNo` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL SetBell(int macNo, int on);

/**
 * Switches the reader's automatic bell on or off.
 * Wait budget: 20 polls.
 * @param macNo machine number, 0 to 255.
 * @param on non-zero for on, 0 for off.
 * @retval VELNOR_OK the reader answered.
 * @retval VELNOR_ERR_ARGUMENT `macNo` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL AutoBell(int macNo, int on);

/**
 * Switches the reader's automatic reading on or off.
 * A reader reading on its own sends what it reads unasked. The library hands none of it to the host: before each
 * request it discards whatever waits on the serial or USB link. A host that wants the reader's own reports reads
 * the port itself, with the link closed (StopComm()): the library holds the port while the link is open.
 * Wait budget: 20 polls.
 * @param macNo machine number, 0 to 255.
 * @param on non-zero for on, 0 for off.
 * @retval VELNOR_OK the reader answered.
 * @retval VELNOR_ERR_ARGUMENT `macNo` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL SetAutoRead(int macNo, int on);

/**
 * Sends the reader a register setting: a register byte and its value.
 * Wait budget: 30 polls.
 * @param macNo machine number, 0 to 255.
 * @param reg register byte, any value; it is sent as it is.
 * @param value the register's value, 0 to 8.
 * @retval VELNOR_OK the reader answered.
 * @retval VELNOR_ERR_ARGUMENT `macNo` or `value` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL SetReg(int macNo, unsigned char reg, int value);

/**
 * Reads the reader's version text.
 * Wait budget: 30 polls.
 * @param macNo machine number, 0 to 255.
 * @param[out] text at least 128 bytes. Written only on #VELNOR_OK: the text as the reader sent it, up to 127
 * bytes (zero bytes within it included), and a zero byte after it; an empty text when the reader's length byte is
 * 0 or negative.
 * @retval VELNOR_OK the text is written.
 * @retval VELNOR_ERR_ARGUMENT `macNo` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL ReadVersion(int macNo, char *text);

/**
 * Gives a reader a new machine number.
 * The reply must come from the reader's old number (over USB, whose replies carry no machine number, the reply of
 * the one USB reader passes, whatever its number). Wait budget: 20 polls.
 * @param macNo the reader's present machine number, 0 to 255.
 * @param newMacNo its new machine number, 0 to 255.
 * @retval VELNOR_OK the reader answered.
 * @retval VELNOR_ERR_ARGUMENT `macNo` or `newMacNo` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL SetNewMacNo(int macNo, int newMacNo);

/**
 * Asks the reader that answers on machine number 255 for its own machine number.
 * The request goes to machine number 255 (over the network when 255 is routed), and whoever answers names itself:
 * the number is not compared with anything. Wait budget: 20 polls.
 * @param[out] macNo written only on #VELNOR_OK: the machine number, 0 to 255.
 * @retval VELNOR_OK the machine number is written.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY the reply is not a frame, or the exchange failed.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL GetMacNo(int *macNo);

/**
 * Asks the reader to reset its network interface.
 * The reader's answer is not a frame but five fixed bytes, 0x0A 0xFC 0xFF 0x85 0x00; an answer that does not
 * begin with them is a bad reply, and the machine number is not compared. The USB link hands every reply over as
 * a frame, so there this function cannot succeed. Wait budget: 30 polls.
 * @param macNo machine number, 0 to 255.
 * @retval VELNOR_OK the reader gave the reset answer.
 * @retval VELNOR_ERR_ARGUMENT `macNo` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY an answer that does not begin with the five bytes above (an answer cut short
 * included), or a failed exchange.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL ResetTCPIP(int macNo);
/** @} */

/** @name Tag memory
 * The memory of the tags in a reader's field, in blocks of 4 bytes numbered 0 to 243; which tag answers is the
 * reader's affair. The single-block functions and ReadUID() make one exchange each, with the codes of the reader
 * control functions and these:
 *
 * - #VELNOR_ERR_ARGUMENT: the block number is out of range (tested before the machine number).
 * - #VELNOR_ERR_MACHINE: the machine number is out of range.
 * - #VELNOR_ERR_BAD_REPLY: also a reply whose length byte is not the one the function expects.
 * - #VELNOR_ERR_READER: the reader reported failure.
 * @{ */

/**
 * Reads the identifiers of the tags in the reader's field.
 * The reader sends 8 bytes per tag, and its reply's length byte counts them, so a field of more than 8 tags gives
 * no identifiers: 9 to 15 tags announce more than 64 bytes (#VELNOR_ERR_BAD_REPLY), and 16 or more a length of
 * 128 or more, which reads as negative (#VELNOR_ERR_READER, as for no tag). Wait budget: 50 polls.
 * @param macNo machine number, 0 to 255.
 * @param[out] count written only on #VELNOR_OK: the number of whole 8-byte identifiers, 1 to 8.
 * @param[out] uids at least 64 bytes. Written only on #VELNOR_OK: the bytes the reader sent, 8 to 64, in its
 * order, the identifiers one after the other (and any bytes after the last whole one).
 * @retval VELNOR_OK the identifiers are written.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply (also one announcing more than 64 bytes: 9 to 15 tags), or a failed
 * exchange.
 * @retval VELNOR_ERR_READER no whole identifier: no tag in the field, or 16 tags or more.
 * @retval VELNOR_ERR_MACHINE `macNo` out of range.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL ReadUID(int macNo, int *count, unsigned char *uids);

/**
 * Reads one block of tag memory.
 * Wait budget: 40 polls.
 * @param macNo machine number, 0 to 255.
 * @param block block number, 0 to 243.
 * @param[out] status written only on #VELNOR_OK: the block status the reader reported, 0 or 1 (or -128 to -1 for a
 * status byte of 0x80 to 0xFF, which passes too).
 * @param[out] data 4 bytes. Written only on #VELNOR_OK: the block's data.
 * @retval VELNOR_OK the status and the data are written.
 * @retval VELNOR_ERR_ARGUMENT `block` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply (also a length byte other than 4 or 5, or length 4 without all eight
 * reply bytes), or a failed exchange.
 * @retval VELNOR_ERR_READER a block status from 2 to 127.
 * @retval VELNOR_ERR_MACHINE `macNo` out of range.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL ReadBlock(int macNo, int block, int *status, unsigned char *data);

/**
 * Writes one block of tag memory.
 * Wait budget: 50 polls.
 * @param macNo machine number, 0 to 255.
 * @param block block number, 0 to 243.
 * @param data the block's 4 bytes, sent in this order.
 * @retval VELNOR_OK the reader acknowledged the write.
 * @retval VELNOR_ERR_ARGUMENT `block` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply (also a length byte other than 4), or a failed exchange.
 * @retval VELNOR_ERR_READER the reader did not acknowledge the write.
 * @retval VELNOR_ERR_MACHINE `macNo` out of range.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL WriteBlock(int macNo, int block, const unsigned char *data);

/**
 * Locks one block of tag memory.
 * What a lock does to the block is the tag's affair. Wait budget: 50 polls.
 * @param macNo machine number, 0 to 255.
 * @param block block number, 0 to 243.
 * @retval VELNOR_OK the reader acknowledged the lock.
 * @retval VELNOR_ERR_ARGUMENT `block` out of range.
 * @retval VELNOR_ERR_NO_REPLY no reply.
 * @retval VELNOR_ERR_BAD_REPLY a bad reply (also a length byte other than 4), or a failed exchange.
 * @retval VELNOR_ERR_READER the reader did not acknowledge the lock.
 * @retval VELNOR_ERR_MACHINE `macNo` out of range.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL LockBlock(int macNo, int block);

/**
 * Reads a run of blocks, `first` to `first + count - 1`, trying each block up to 11 times.
 *
 * Reads block after block with ReadBlock() (wait budget: 40 polls per attempt). A block that fails is tried again
 * at once (on the serial link, after a failure without a whole reply, once the wait for its late reply is over: see
 * the main page), up to 11 attempts in a row; the run stops at the first block that fails 11 times and returns the code of
 * its last attempt. The blocks before it have been read into `data`; the failing block's 4 bytes and the rest are
 * left untouched. The block statuses are not reported. A count of 0 or less reads nothing and returns #VELNOR_OK.
 * The main page works out how long a run can take.
 *
 * @param macNo machine number, 0 to 255; tested by each attempt, so a run with one out of range returns
 * #VELNOR_ERR_MACHINE after 11 attempts that send nothing.
 * @param first first block number, 0 to 243.
 * @param count number of blocks; `first + count` must be at most 243 (computed without overflow), so a run ends
 * at block 242 at the latest.
 * @param[out] data 4 x `count` bytes: the blocks in order, each written once it has been read.
 * @retval VELNOR_OK every block was read.
 * @retval VELNOR_ERR_ARGUMENT `first` out of range, or `first + count` above 243; nothing is sent.
 * @retval VELNOR_ERR_NO_REPLY the 11th failure in a row of a block was no reply.
 * @retval VELNOR_ERR_BAD_REPLY the 11th failure in a row of a block was a bad reply or a failed exchange.
 * @retval VELNOR_ERR_READER the 11th failure in a row of a block was a block status from 2 to 127.
 * @retval VELNOR_ERR_MACHINE `macNo` out of range.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL ReadManyBlock(int macNo, int first, int count, unsigned char *data);

/**
 * Writes a run of blocks, `first` to `first + count - 1`, trying each block up to 11 times.
 *
 * Writes block after block with WriteBlock() (wait budget: 50 polls per attempt), with the retries of
 * ReadManyBlock(): the run stops at the first block that fails 11 times in a row and returns the code of its last
 * attempt. The blocks before it have been written to the tag (nothing is undone); the rest are not tried. A count
 * of 0 or less writes nothing and returns #VELNOR_OK.
 *
 * @param macNo machine number, 0 to 255; tested by each attempt, as for ReadManyBlock().
 * @param first first block number, 0 to 243.
 * @param count number of blocks; `first + count` must be at most 243.
 * @param data 4 x `count` bytes: the blocks in order.
 * @retval VELNOR_OK every block was written.
 * @retval VELNOR_ERR_ARGUMENT `first` out of range, or `first + count` above 243; nothing is sent.
 * @retval VELNOR_ERR_NO_REPLY the 11th failure in a row of a block was no reply.
 * @retval VELNOR_ERR_BAD_REPLY the 11th failure in a row of a block was a bad reply or a failed exchange.
 * @retval VELNOR_ERR_READER the 11th failure in a row of a block was a write not acknowledged.
 * @retval VELNOR_ERR_MACHINE `macNo` out of range.
 * @retval VELNOR_ERR_NOT_READY the library is not ready.
 */
VELNOR_API int VELNOR_CALL WriteManyBlock(int macNo, int first, int count, const unsigned char *data);
/** @} */

/** @name Types for loading the library at run time
 * A host that loads the library itself (`LoadLibrary` and `GetProcAddress` on Windows, `dlopen` and `dlsym` on
 * Linux) casts each address to the type of its function. Each type carries #VELNOR_CALL, so a 32-bit host calls
 * the exports as `__stdcall`, as they are built: a type of its own without it would call them as `__cdecl`, and
 * the stack would be wrong after every call.
 *
 * ```
 * HMODULE dll = LoadLibraryA("VELNOR.dll");
 * VelnorReadBlockProc readBlock = (VelnorReadBlockProc)GetProcAddress(dll, "ReadBlock");
 * ```
 * @{ */
/** OpenComm(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorOpenCommProc)(int port);
/** StopComm(), as GetProcAddress() gives it. */
typedef void(VELNOR_CALL *VelnorStopCommProc)(void);
/** InitIPList(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorInitIPListProc)(void);
/** AddIPList(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorAddIPListProc)(int macNo, const char *address);
/** SetLED(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorSetLEDProc)(int macNo, int on);
/** SetBell(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorSetBellProc)(int macNo, int on);
/** AutoBell(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorAutoBellProc)(int macNo, int on);
/** SetAutoRead(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorSetAutoReadProc)(int macNo, int on);
/** SetReg(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorSetRegProc)(int macNo, unsigned char reg, int value);
/** ReadVersion(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorReadVersionProc)(int macNo, char *text);
/** SetNewMacNo(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorSetNewMacNoProc)(int macNo, int newMacNo);
/** GetMacNo(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorGetMacNoProc)(int *macNo);
/** ResetTCPIP(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorResetTCPIPProc)(int macNo);
/** ReadUID(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorReadUIDProc)(int macNo, int *count, unsigned char *uids);
/** ReadBlock(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorReadBlockProc)(int macNo, int block, int *status, unsigned char *data);
/** WriteBlock(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorWriteBlockProc)(int macNo, int block, const unsigned char *data);
/** LockBlock(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorLockBlockProc)(int macNo, int block);
/** ReadManyBlock(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorReadManyBlockProc)(int macNo, int first, int count, unsigned char *data);
/** WriteManyBlock(), as GetProcAddress() gives it. */
typedef int(VELNOR_CALL *VelnorWriteManyBlockProc)(int macNo, int first, int count, const unsigned char *data);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* VELNOR_H */

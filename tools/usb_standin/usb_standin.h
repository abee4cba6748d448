/* usb_standin.h - functions exported by the USB reader stand-in
 * (libSiUSBXp.so / SiUSBXp.dll), which plays one USB-attached reader for the
 * library's tests.
 *
 * The SI_* functions are the vendor interface the library's USB link calls;
 * VelnorStandIn_Control is the stand-in's own text control entry for tests.
 * Every function returns a status, 0 for success. A test loads the module at
 * run time and finds the control entry with the pointer type below. */
#ifndef VELNOR_USB_STANDIN_H
#define VELNOR_USB_STANDIN_H

#include <stdint.h>

#if defined(_WIN32)
#define USB_STANDIN_CALL __stdcall
#define USB_STANDIN_EXPORT /* exported through the .def file */
#else
#define USB_STANDIN_CALL
#define USB_STANDIN_EXPORT __attribute__((visibility("default")))
#endif

typedef uint32_t StandInDword; /* 32-bit unsigned on every platform */
typedef void* StandInHandle;   /* opaque device handle */

/* Queue status of SI_CheckRXQueue: nothing waiting / bytes can be read. */
#define USB_STANDIN_RX_EMPTY 0u
#define USB_STANDIN_RX_READY 2u

/* The stand-in's own failure statuses (anything non-zero is a failure). */
#define USB_STANDIN_BAD_HANDLE 1    /* handle not open */
#define USB_STANDIN_BAD_PARAMETER 2 /* null pointer, zero count, overlapped record */
#define USB_STANDIN_NO_DEVICE 3     /* device number other than 0 */
#define USB_STANDIN_OPEN_REFUSED 4  /* SI_Open failing by "usb open-fails" */
#define USB_STANDIN_INTERNAL 5      /* the stand-in itself failed (out of memory) */

#ifdef __cplusplus
extern "C" {
#endif

USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_GetNumDevices(StandInDword* count);
USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_GetProductString(StandInDword device, void* text, StandInDword flags);
USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_Open(StandInDword device, StandInHandle* handle);
USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_SetTimeouts(StandInDword readMs, StandInDword writeMs);
USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_CheckRXQueue(StandInHandle handle, StandInDword* bytesWaiting,
                                                        StandInDword* queueStatus);
USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_Read(StandInHandle handle, void* into, StandInDword count, StandInDword* got,
                                                void* overlapped);
USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_Write(StandInHandle handle, void* from, StandInDword count,
                                                 StandInDword* written, void* overlapped);
USB_STANDIN_EXPORT int USB_STANDIN_CALL SI_Close(StandInHandle handle);

/* Runs one control line (see README.md) and writes the zero-terminated reply
 * line into reply, cut to replySize - 1 characters. Returns 0 when the reply
 * is "ok ...", 1 when it is "err ...". */
USB_STANDIN_EXPORT int USB_STANDIN_CALL VelnorStandIn_Control(const char* line, char* reply, int replySize);

#ifdef __cplusplus
}
#endif

/* Pointer type of the control entry, for run-time lookup. */
typedef int(USB_STANDIN_CALL* StandInControlFn)(const char*, char*, int);

#endif /* VELNOR_USB_STANDIN_H */

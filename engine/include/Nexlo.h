/* The exported interface of libNexlo.so, the peer-to-peer update engine.
 *
 * A host loads the library at run time (dlopen by its full path) and binds the four entry points
 * by name (dlsym), using the typedefs below. Strings are the locale's multibyte text (UTF-8);
 * the engine copies every string it is given. Nexlo_Init and Nexlo_Exit must be called from one
 * host thread, never concurrently; Nexlo_GetVer may be called at any time.
 *
 * Notifications: the engine POSTS (never sends) `message` to the host window `hwnd` given to
 * Nexlo_Init, with the notification code in wParam (NEXLO_NOTIFY_*). It does so through a C
 * function that the host process exports and the engine finds at run time with
 * dlsym(RTLD_DEFAULT, "NexloHost_PostMessage"):
 *
 *     extern "C" int NexloHost_PostMessage(uint32_t window, uint32_t message,
 *                                          uintptr_t wParam, intptr_t lParam);
 *
 * It must queue the message and return at once: 1 when posted, 0 otherwise. It is called on the
 * engine's own threads (and on the host's thread while the state file is loaded). Without that
 * function, or for window 0, posts fail and are dropped.
 *
 * Host extension: a host without windows (a command-line host) may instead register a sink with
 * Nexlo_SetNotifySink; while one is registered every notification goes to it (including those
 * for window 0) and the posting function is not used.
 */
#ifndef NEXLO_H
#define NEXLO_H

#include <stdint.h>

#if defined(NEXLO_BUILDING_LIBRARY)
#define NEXLO_API __attribute__((visibility("default")))
#else
#define NEXLO_API
#endif

/* Results of Nexlo_SetPath and Nexlo_Init. Nexlo_Init returns a positive engine handle on
 * success (only its sign is meaningful). */
#define NEXLO_OK 0
#define NEXLO_ERR_PATH_TOO_LONG (-1) /* Nexlo_SetPath: a folder is longer than 256 characters */
#define NEXLO_ERR_SOCKET (-1)        /* Nexlo_Init: the UDP socket cannot be created */
#define NEXLO_ERR_BIND (-2)          /* Nexlo_Init: the local port cannot be bound */
#define NEXLO_ERR_THREAD (-4)        /* Nexlo_Init: an engine thread cannot be created */
#define NEXLO_ERR_SERVER (-5)        /* Nexlo_Init: the server address cannot be resolved */
#define NEXLO_ERR_APP_NAME (-6)      /* Nexlo_Init: application name null, empty or >= 100 */

/* Notification codes (wParam of the posted message). */
#define NEXLO_NOTIFY_WORKER_STARTED 100
#define NEXLO_NOTIFY_RECEIVE_STARTED 101
#define NEXLO_NOTIFY_BUFFER_STARTED 102
#define NEXLO_NOTIFY_SERVING 107       /* nothing to update: the serving phase begins */
#define NEXLO_NOTIFY_SERVING_ENDED 108 /* support time elapsed: the engine leaves the pool */
#define NEXLO_NOTIFY_APP_INSTALLED 200 /* lParam: full path of the new application file */
#define NEXLO_NOTIFY_INI_INSTALLED 201 /* lParam: full path of the new configuration file */
#define NEXLO_NOTIFY_RECORD_NOT_SAVED 250 /* retried with growing pauses until it is saved */
#define NEXLO_NOTIFY_RECORD_SEEDED 251
/* lParam: full path of a verified file that could not be written; the engine keeps it and
 * writes it later, with growing pauses, without downloading it again */
#define NEXLO_NOTIFY_FILE_NOT_SAVED 252
/* an offered file does not fit in memory; the server is asked again later, each time later */
#define NEXLO_NOTIFY_NO_MEMORY 253

/* Kinds of Nexlo_GetVer. */
#define NEXLO_KIND_APPLICATION 0
#define NEXLO_KIND_CONFIGURATION 1

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the program folder (holds upconfig.dat; a trailing '/' is dropped) and the data folder
 * (holds the versioned files; a trailing '/' is added); either may be null to keep it. Returns 0,
 * or -1 when a folder is longer than 256 characters (a long data folder is refused after the
 * program folder has been taken). Reloads the state record from the program folder. */
NEXLO_API int32_t Nexlo_SetPath(const char* programFolder, const char* dataFolder);

/* Starts the engine (stopping a running one first). Ports are in host byte order; `alive` is the
 * keep-alive interval in seconds (low 16 bits); `supportTime` how long, in seconds, the engine
 * serves its files once up to date; `localAddress` is only reported, never bound. */
NEXLO_API int32_t Nexlo_Init(uint32_t hwnd, uint32_t message, const char* server,
                             int32_t serverPort, const char* localAddress, int32_t localPort,
                             int32_t supportTime, int32_t stunPort1, int32_t stunPort2,
                             int32_t alive, const char* appName);

/* The version of the application file (kind 0) or configuration file (kind 1) held in the data
 * folder, or null when there is none or for another kind. The text belongs to the engine and
 * stays valid while the library is loaded; it changes when a newer file is installed. */
NEXLO_API const char* Nexlo_GetVer(int32_t kind);

/* Stops the engine if it runs; always returns 0. */
NEXLO_API int32_t Nexlo_Exit(void);

/* Host extension: receives every notification in place of NexloHost_PostMessage. Returns 1 when
 * the notification was taken. A null sink restores posting. */
typedef int (*NexloNotifySink)(void* context, uint32_t window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);
NEXLO_API void Nexlo_SetNotifySink(NexloNotifySink sink, void* context);

/* Host extension: the upload pace in KiB/s ([Nexlo] UploadRate), taking effect at the next
 * Nexlo_Init; zero or below restores the default of 512 KiB/s (about one piece a millisecond).
 * A host that does not call it gets the default. */
NEXLO_API void Nexlo_SetUploadRate(int32_t kibPerSecond);

/* Host extension: the local IPv4 address (dotted) the engine's socket binds, taking effect at the
 * next Nexlo_Init; null or text that is not an address binds every local address, the default.
 * For hosts that run several engines on one machine as peers of their own (on 127.0.0.x). */
NEXLO_API void Nexlo_SetBindAddress(const char* address);

/* Host extension: how far the download of the application file (kind 0) or the configuration
 * file (kind 1) has come. Returns 1 while one runs, with the bytes received so far and the file's
 * size; 0, with both set to 0, when none runs; -1 for another kind. Either pointer may be null.
 * Callable from any thread. */
NEXLO_API int32_t Nexlo_GetProgress(int32_t kind, int64_t* received, int64_t* total);

/* Placeholders kept for compatibility; nothing uses them. */
NEXLO_API int fnNexlo(void); /* returns 42 */
NEXLO_API extern int nNexlo; /* 0 */

/* Entry point types for dlsym. */
typedef int32_t (*NexloSetPathFn)(const char* programFolder, const char* dataFolder);
typedef int32_t (*NexloInitFn)(uint32_t hwnd, uint32_t message, const char* server,
                               int32_t serverPort, const char* localAddress, int32_t localPort,
                               int32_t supportTime, int32_t stunPort1, int32_t stunPort2,
                               int32_t alive, const char* appName);
typedef const char* (*NexloGetVerFn)(int32_t kind);
typedef int32_t (*NexloExitFn)(void);
typedef void (*NexloSetNotifySinkFn)(NexloNotifySink sink, void* context);
typedef void (*NexloSetUploadRateFn)(int32_t kibPerSecond);
typedef void (*NexloSetBindAddressFn)(const char* address);
typedef int32_t (*NexloGetProgressFn)(int32_t kind, int64_t* received, int64_t* total);

/* The host's posting function (see above). */
typedef int (*NexloHostPostMessageFn)(uint32_t window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam);

#ifdef __cplusplus
}

/* Placeholder class kept for compatibility. */
class NEXLO_API CNexlo {
public:
    CNexlo();
    CNexlo& operator=(const CNexlo& other);
};
#endif

#endif /* NEXLO_H */

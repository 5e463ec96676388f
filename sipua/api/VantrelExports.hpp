#pragma once
// The library's exported functions, as a host declares them. They are the only symbols
// the shared library shows; each host binds them at load time by name.
#include "sipua/api/ForwardedExports.hpp"

#define VANTREL_EXPORT __attribute__((visibility("default")))

namespace Vantrel {
class AbstractCallbackDispatcher;
class ICallbackParameters;
class IVideoRecorder;
class IVideoEncoder;
} // namespace Vantrel

extern "C" {

VANTREL_EXPORT void Vantrel_releaseCallbackEvent(Vantrel::ICallbackParameters* event);
VANTREL_EXPORT void* Vantrel_initialize(Vantrel::AbstractCallbackDispatcher* callback, bool oneAccount, int logLevel,
                                        const char* logFolder, const char* transports, int maximumSessions,
                                        const char* userAgent, const char* localIp, int audioEngine, int videoEngine,
                                        int* error);
VANTREL_EXPORT void Vantrel_unInitialize(void* handle);
VANTREL_EXPORT int Vantrel_getNICNums(void* handle);
VANTREL_EXPORT int Vantrel_getLocalIpAddress(void* handle, int index, char* buffer, int size);
VANTREL_EXPORT void Vantrel_removeUser(void* handle, int userId);
VANTREL_EXPORT int Vantrel_sendMessage(void* handle, int ignored, int sessionId, const char* mimeType,
                                       const char* subtype, const unsigned char* body, int length);
VANTREL_EXPORT int Vantrel_setPresenceStatus(void* handle, int subscribeId, const char* statusText);
VANTREL_EXPORT Vantrel::IVideoRecorder* Vantrel_CreateVideoRecorder();
VANTREL_EXPORT void Vantrel_destroyVideoRecorder(Vantrel::IVideoRecorder* recorder);
VANTREL_EXPORT Vantrel::IVideoEncoder* Vantrel_createVideoEncoder(int codec, int kind);
VANTREL_EXPORT void Vantrel_destroyVideoEncoder(Vantrel::IVideoEncoder* encoder);
VANTREL_EXPORT void Vantrel_writeLog(int level, const char* text);

#define VANTREL_DECLARE_EXPORT(ordinal, Result, onNoInstance, name, parameters, arguments)                             \
    VANTREL_EXPORT Result Vantrel_##name(VANTREL_WITH_HANDLE parameters);
VANTREL_FORWARDED_EXPORTS(VANTREL_DECLARE_EXPORT)
VANTREL_MEDIA_CONTROL_EXPORTS(VANTREL_DECLARE_EXPORT)
#undef VANTREL_DECLARE_EXPORT
}

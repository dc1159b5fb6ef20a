#include "engine/AudioQueue.h"

namespace lumitune {

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription*, AudioQueueOutputCallback, void*, void*, void*,
                             std::uint32_t, AudioQueueRef* outAQ) {
  if (outAQ) *outAQ = nullptr;
  return kAudioQueueErr_OutputUnavailable;
}
OSStatus AudioQueueAddPropertyListener(AudioQueueRef, AudioQueuePropertyID, AudioQueuePropertyListenerProc, void*) {
  return kAudioQueueErr_InvalidRunState;
}
OSStatus AudioQueueRemovePropertyListener(AudioQueueRef, AudioQueuePropertyID, AudioQueuePropertyListenerProc, void*) {
  return kAudioQueueErr_InvalidRunState;
}
OSStatus AudioQueueAllocateBuffer(AudioQueueRef, std::uint32_t, AudioQueueBufferRef* outBuffer) {
  if (outBuffer) *outBuffer = nullptr;
  return kAudioQueueErr_InvalidRunState;
}
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef, AudioQueueBufferRef, std::uint32_t, const AudioStreamPacketDescription*) {
  return kAudioQueueErr_InvalidRunState;
}
OSStatus AudioQueueStart(AudioQueueRef, const AudioTimeStamp*) { return kAudioQueueErr_InvalidRunState; }
OSStatus AudioQueuePause(AudioQueueRef) { return kAudioQueueErr_InvalidRunState; }
OSStatus AudioQueueFlush(AudioQueueRef) { return kAudioQueueErr_InvalidRunState; }
OSStatus AudioQueueStop(AudioQueueRef, bool) { return kAudioQueueErr_InvalidRunState; }
OSStatus AudioQueueDispose(AudioQueueRef, bool) { return noErr; }
OSStatus AudioQueueGetCurrentTime(AudioQueueRef, void*, AudioTimeStamp*, bool*) { return kAudioQueueStatus_Stopped; }
OSStatus AudioQueueSetParameter(AudioQueueRef, AudioQueueParameterID, float) { return kAudioQueueErr_InvalidRunState; }
OSStatus AudioQueueSetProperty(AudioQueueRef, AudioQueuePropertyID, const void*, std::uint32_t) {
  return kAudioQueueErr_InvalidRunState;
}
OSStatus AudioQueueGetProperty(AudioQueueRef, AudioQueuePropertyID, void*, std::uint32_t*) {
  return kAudioQueueErr_InvalidRunState;
}

}  // namespace lumitune

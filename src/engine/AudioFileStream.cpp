#include "engine/AudioFileStream.h"

namespace lumitune {

OSStatus AudioFileStreamOpen(void*, AudioFileStream_PropertyListenerProc, AudioFileStream_PacketsProc, std::uint32_t,
                             AudioFileStreamID* outAudioFileStream) {
  if (outAudioFileStream) *outAudioFileStream = nullptr;
  return kAudioFileStreamError_UnsupportedFileType;
}
OSStatus AudioFileStreamParseBytes(AudioFileStreamID, std::uint32_t, const void*, std::uint32_t) {
  return kAudioFileStreamError_IllegalOperation;
}
OSStatus AudioFileStreamSeek(AudioFileStreamID, std::int64_t, std::int64_t*, std::uint32_t*) {
  return kAudioFileStreamError_IllegalOperation;
}
OSStatus AudioFileStreamGetPropertyInfo(AudioFileStreamID, AudioFileStreamPropertyID, std::uint32_t*, bool*) {
  return kAudioFileStreamError_IllegalOperation;
}
OSStatus AudioFileStreamGetProperty(AudioFileStreamID, AudioFileStreamPropertyID, std::uint32_t*, void*) {
  return kAudioFileStreamError_IllegalOperation;
}
OSStatus AudioFileStreamClose(AudioFileStreamID) { return noErr; }

}  // namespace lumitune

#pragma once
#include <cstdint>

#include "engine/AudioTypes.h"

// Our output queue: compressed packets in, decoded on the queue's own thread (AudioDecoder.h), played
// through the process's audio output (AudioOutput.h). Callbacks run on the queue's own thread.
namespace lumitune {

using AudioQueueRef = struct OpaqueAudioQueue*;
using AudioQueuePropertyID = std::uint32_t;
using AudioQueueParameterID = std::uint32_t;

struct AudioQueueBuffer {
  const std::uint32_t mAudioDataBytesCapacity;
  void* const mAudioData;
  std::uint32_t mAudioDataByteSize;
  void* mUserData;
  const std::uint32_t mPacketDescriptionCapacity;
  AudioStreamPacketDescription* const mPacketDescriptions;
  std::uint32_t mPacketDescriptionCount;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1;
constexpr std::uint32_t kAudioTimeStampHostTimeValid = 2;

struct AudioTimeStamp {
  double mSampleTime;
  std::uint64_t mHostTime;
  std::uint32_t mFlags;
};

// Called once for every enqueued buffer: when its audio has played, or at once on an immediate stop.
using AudioQueueOutputCallback = void (*)(void* inUserData, AudioQueueRef inAQ, AudioQueueBufferRef inBuffer);
using AudioQueuePropertyListenerProc = void (*)(void* inUserData, AudioQueueRef inAQ, AudioQueuePropertyID inID);

constexpr AudioQueuePropertyID kAudioQueueProperty_IsRunning = FourCC("aqrn");  // uint32
constexpr AudioQueuePropertyID kAudioQueueProperty_MagicCookie = FourCC("aqmc");  // bytes
constexpr AudioQueueParameterID kAudioQueueParam_Volume = 1;  // 0.0 to 1.0

// Status codes.
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_BufferEmpty = -66686;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66684;
constexpr OSStatus kAudioQueueErr_InvalidProperty = -66683;
constexpr OSStatus kAudioQueueErr_InvalidPropertySize = -66681;
constexpr OSStatus kAudioQueueErr_InvalidQueueType = -66680;
constexpr OSStatus kAudioQueueErr_InvalidRunState = -66678;
constexpr OSStatus kAudioQueueErr_CannotStart = -66781;
constexpr OSStatus kAudioQueueErr_UnsupportedFormat = FourCC("fmt?");
constexpr OSStatus kAudioQueueErr_OutputUnavailable = FourCC("!dev");
// What AudioQueueGetCurrentTime answers while the queue is stopped.
constexpr OSStatus kAudioQueueStatus_Stopped = FourCC("stop");

// inCallbackRunLoop must be nullptr (callbacks on the queue's thread); inRunLoopMode is ignored; flags 0.
OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* inFormat, AudioQueueOutputCallback inCallbackProc,
                             void* inUserData, void* inCallbackRunLoop, void* inCallbackRunLoopMode,
                             std::uint32_t inFlags, AudioQueueRef* outAQ);
OSStatus AudioQueueAddPropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                       AudioQueuePropertyListenerProc inProc, void* inUserData);
OSStatus AudioQueueRemovePropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                          AudioQueuePropertyListenerProc inProc, void* inUserData);
OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, std::uint32_t inBufferByteSize,
                                  AudioQueueBufferRef* outBuffer);
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, std::uint32_t inNumPacketDescs,
                                 const AudioStreamPacketDescription* inPacketDescs);
OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp* inStartTime);
OSStatus AudioQueuePause(AudioQueueRef inAQ);
OSStatus AudioQueueFlush(AudioQueueRef inAQ);
OSStatus AudioQueueStop(AudioQueueRef inAQ, bool inImmediate);
// Immediate or not, no callback starts after Dispose returns, and one in progress is waited for. Do not
// dispose while holding a lock that a callback of this queue takes: after two seconds Dispose gives up
// waiting (one log line) and that callback finishes afterwards. Buffers not yet given back are not
// called back; they go with the queue.
OSStatus AudioQueueDispose(AudioQueueRef inAQ, bool inImmediate);
OSStatus AudioQueueGetCurrentTime(AudioQueueRef inAQ, void* inTimeline, AudioTimeStamp* outTimeStamp,
                                  bool* outTimelineDiscontinuity);
OSStatus AudioQueueSetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID, float inValue);
OSStatus AudioQueueSetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, const void* inData,
                               std::uint32_t inDataSize);
OSStatus AudioQueueGetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, void* outData,
                               std::uint32_t* ioDataSize);

}  // namespace lumitune

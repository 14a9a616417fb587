#pragma once

namespace talvo {

enum class AudioEncoder { flac };

// Where the platform has a notion of audio-session interruptions, the recording pauses.
enum class AudioInterruptionMode { pause };

// The one configuration every start and every pre-warm uses.
struct RecordConfig {
    AudioEncoder encoder;
    // Passed through as given; FLAC is lossless, so the encoder has no use for it.
    int bitRate;
    int sampleRate;
    int numChannels;
    bool autoGain;
    bool echoCancel;
    bool noiseSuppress;
    AudioInterruptionMode interruptionMode;
};

inline constexpr RecordConfig kRecordConfig {
    .encoder = AudioEncoder::flac,
    .bitRate = 128000,
    .sampleRate = 16000,
    .numChannels = 1,
    .autoGain = false,
    .echoCancel = false,
    .noiseSuppress = false,
    .interruptionMode = AudioInterruptionMode::pause,
};

} // namespace talvo

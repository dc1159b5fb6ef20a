// lumitune-service with a music folder of every common format: tags and covers, the MP3 made from them,
// its cache, damaged files, stations, genre channels and changes to the folder while it runs.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/FileUtil.h"
#include "base/LogCapture.h"
#include "support/TestHttp.h"
#include "tests/tools/ToolsTestUtil.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/MusicLibrary.h"
#include "tools/service/MusicService.h"
#include "tools/service/ServiceDatabase.h"
#include "tools/service/Transcoder.h"

using namespace lumitune;
using namespace lumitune::localservice;
using namespace lumitune::testing;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) { return ReadFileBytes(p.string()).value_or(""); }

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
  }
  return out;
}

std::string BigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A FLAC picture block as Vorbis comments carry it (METADATA_BLOCK_PICTURE), front cover.
std::string VorbisPicture(const std::string& png) {
  const std::string mime = "image/png";
  std::string block = BigEndian32(3) + BigEndian32(static_cast<std::uint32_t>(mime.size())) + mime + BigEndian32(0) +
                      BigEndian32(0) + BigEndian32(0) + BigEndian32(0) + BigEndian32(0) +
                      BigEndian32(static_cast<std::uint32_t>(png.size())) + png;
  return Base64(block);
}

struct Pcm {
  std::vector<std::int16_t> samples;  // interleaved
  int rate = 0, channels = 0;
};

// The served MP3 through libmpg123, as the player's engine decodes it.
Pcm DecodeMp3(const std::string& mp3) {
  Pcm pcm;
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (!h || mpg123_open_feed(h) != MPG123_OK) return pcm;
  mpg123_feed(h, reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size());
  std::vector<unsigned char> out(1 << 16);
  for (;;) {
    std::size_t done = 0;
    int rc = mpg123_read(h, out.data(), out.size(), &done);
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(h, &rate, &channels, &encoding);
      pcm.rate = static_cast<int>(rate);
      pcm.channels = channels;
    }
    const auto* s = reinterpret_cast<const std::int16_t*>(out.data());
    pcm.samples.insert(pcm.samples.end(), s, s + done / 2);
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
  }
  mpg123_delete(h);
  return pcm;
}

// The source as the ffmpeg command decodes it, at the rate and channels of the served MP3.
std::vector<std::int16_t> ReferencePcm(const fs::path& source, int rate, int channels) {
  std::string raw = CommandOutput("ffmpeg -v error -i " + ShellQuote(source.string()) + " -f s16le -ac " +
                                  std::to_string(channels) + " -ar " + std::to_string(rate) + " -");
  std::vector<std::int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// Signal-to-noise ratio of `decoded` against `reference`, after finding the encoder's and decoder's
// delay (up to 4096 samples) by correlation. Also gives the delay found.
double SnrDb(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& decoded, int channels,
             long* delayOut) {
  const long frames = static_cast<long>(reference.size()) / channels;
  const long window = std::min<long>(frames - 8192, 44100);
  long best = 0;
  double bestCorr = -1e300;
  for (long lag = 0; lag <= 4096; ++lag) {
    if ((lag + 4096 + window) * channels > static_cast<long>(decoded.size())) break;
    double corr = 0;
    for (long i = 4096; i < 4096 + window; i += 3) corr += double(reference[i * channels]) * decoded[(i + lag) * channels];
    if (corr > bestCorr) {
      bestCorr = corr;
      best = lag;
    }
  }
  *delayOut = best;
  double signal = 0, noise = 0;
  // Away from both ends, where the encoder's start and flush differ from the source by design.
  for (long i = 2048; i < frames - 2048; ++i) {
    for (int c = 0; c < channels; ++c) {
      const std::size_t at = static_cast<std::size_t>((i + best) * channels + c);
      if (at >= decoded.size()) break;
      const double r = reference[static_cast<std::size_t>(i * channels + c)], d = decoded[at];
      signal += r * r;
      noise += (r - d) * (r - d);
    }
  }
  return noise <= 0 ? 200 : 10 * std::log10(signal / noise);
}

// Test music in every format, made once for the whole suite from the generator's music.
struct Media {
  fs::path dir;
  std::string cover;  // PNG, embedded or beside each song
  bool ok = false;
};

struct Format {
  std::string file, title, artist, genre;
  std::string kind;  // for messages
  int mp3Rate = 44100, mp3Channels = 2;
};

// Titles in Chinese, Japanese and Korean, as the tags of real libraries hold them.
const std::vector<Format> kFormats = {
    {"flac.flac", "流水 FLAC", "歌手甲", "Jazz", "FLAC"},
    {"vorbis.ogg", "ヴォルビスの歌", "歌手乙", "Rock", "Ogg Vorbis"},
    {"opus.opus", "오푸스 노래", "가수", "Rock", "Opus", 48000},  // Opus decodes at 48 kHz, which MP3 has
    {"aac.m4a", "四月 M4A", "歌手丙", "Pop", "M4A"},
    {"wave.wav", "波形", "歌手丁", "Pop", "WAV"},
    {"aiff.aiff", "愛夫歌", "歌手戊", "", "AIFF"},
    // 192 kbit/s has no 22.05 kHz MP3: resampled; one channel stays one.
    {"mono.flac", "单声道", "歌手己", "Jazz", "mono FLAC at 22.05 kHz", 44100, 1},
};

const Media& TestMedia() {
  static Media media = [] {
    Media m;
    m.dir = TempDir("service-media-sources");
    const std::vector<std::uint8_t> png = musicgen::MakeCoverPng("封", 0x884422, 40);
    m.cover.assign(png.begin(), png.end());
    const fs::path wav = m.dir / "source.wav", cover = m.dir / "cover.png";
    if (!musicgen::WriteWav(wav.string(), 2.0, 44100, 2, 7) || !WriteFileAtomically(cover.string(), m.cover)) return m;
    auto q = [](const std::string& s) { return ShellQuote(s); };
    auto out = [&](const Format& f) { return q((m.dir / f.file).string()); };
    const std::string in = q(wav.string()), pic = q(cover.string());
    const Format &flac = kFormats[0], &vorbis = kFormats[1], &opus = kFormats[2], &aac = kFormats[3],
                 &wave = kFormats[4], &aiff = kFormats[5], &mono = kFormats[6];
    const fs::path monoWav = m.dir / "mono.wav";
    auto meta = [&](const Format& f) {
      return " -metadata title=" + q(f.title) + " -metadata artist=" + q(f.artist) +
             (f.genre.empty() ? "" : " -metadata genre=" + q(f.genre));
    };
    m.ok = musicgen::WriteWav(monoWav.string(), 2.0, 22050, 1, 8) &&
           Run("flac -s --picture=" + pic + " -T " + q("TITLE=" + mono.title) + " -T " + q("ARTIST=" + mono.artist) +
               " -T " + q("GENRE=" + mono.genre) + " -o " + out(mono) + " " + q(monoWav.string())) &&
           Run("flac -s --picture=" + pic + " -T " + q("TITLE=" + flac.title) + " -T " + q("ARTIST=" + flac.artist) +
               " -T " + q("GENRE=" + flac.genre) + " -o " + out(flac) + " " + in) &&
           Run("oggenc -Q -t " + q(vorbis.title) + " -a " + q(vorbis.artist) + " -G " + q(vorbis.genre) + " -c " +
               q("METADATA_BLOCK_PICTURE=" + VorbisPicture(m.cover)) + " -o " + out(vorbis) + " " + in) &&
           Run("opusenc --quiet --title " + q(opus.title) + " --artist " + q(opus.artist) + " --genre " +
               q(opus.genre) + " --picture " + pic + " " + in + " " + out(opus)) &&
           Run("ffmpeg -v error -y -i " + in + " -i " + pic + " -map 0:a -map 1 -c:a aac -b:a 160k -c:v copy" +
               " -disposition:v:0 attached_pic" + meta(aac) + " " + out(aac)) &&
           Run("ffmpeg -v error -y -i " + in + meta(wave) + " " + out(wave)) &&
           Run("ffmpeg -v error -y -i " + in + " -i " + pic + " -map 0:a -map 1 -c:a pcm_s16be -c:v copy" +
               " -write_id3v2 1" + meta(aiff) + " " + out(aiff));
    return m;
  }();
  return media;
}

class MediaServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestMedia().ok) << "could not make the test music with ffmpeg, flac, oggenc and opusenc";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = TempDir(std::string("service-media-") + test->name());
    music_ = root_ / "music";
    state_ = root_ / "state";
    fs::create_directories(music_ / "全部");
    for (const Format& f : kFormats) Copy(f.file, "全部/" + f.file);
    // The WAV file has no picture in its tag: the image beside it is its cover.
    ASSERT_TRUE(WriteFileAtomically((music_ / "全部" / "wave.png").string(), TestMedia().cover));
  }

  void Copy(const std::string& source, const std::string& rel) {
    fs::create_directories((music_ / rel).parent_path());
    fs::copy_file(TestMedia().dir / source, music_ / rel, fs::copy_options::overwrite_existing);
  }

  void Start(ServiceOptions options = {}) {
    service_.reset();
    options.musicDir = music_.string();
    options.stateDir = state_.string();
    options.desKey = "lmtn2026";
    service_ = std::make_unique<MusicService>(options);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
  }

  std::string Url(const std::string& path) const { return service_->BaseUrl() + path; }
  std::vector<Attributes> Channels() {
    return XmlElements(HttpGet(Url("/radio.ashx?act=baidu&type=xml&ver=new")).body, "channel");
  }
  std::string ChannelId(const std::string& name) {
    for (const Attributes& c : Channels())
      if (c.at("name") == name) return c.at("id");
    return "";
  }
  std::vector<Attributes> Songs(const std::string& channelName) {
    return XmlElements(HttpGet(Url("/handlerfm.ashx?channel=" + ChannelId(channelName) + "&ver=new")).body, "music");
  }
  std::optional<Attributes> Find(const std::string& channelName, const std::string& title) {
    for (const Attributes& s : Songs(channelName))
      if (s.at("name") == title) return s;
    return std::nullopt;
  }
  std::size_t KeptEncodes() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(service_->TranscodeFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      n += it->path().extension() == ".mp3";
    }
    return n;
  }

  fs::path root_, music_, state_;
  std::unique_ptr<MusicService> service_;
};

TEST_F(MediaServiceTest, EveryFormatIsListedWithItsTitleArtistAndCover) {
  Start();
  std::vector<Attributes> songs = Songs("全部");
  ASSERT_EQ(songs.size(), kFormats.size());
  for (const Format& f : kFormats) {
    std::optional<Attributes> song = Find("全部", f.title);
    ASSERT_TRUE(song) << f.kind << " is not listed under its title";
    EXPECT_EQ(song->at("userName"), f.artist) << f.kind;
    EXPECT_EQ(song->at("type"), "fc") << f.kind;
    // What the player's reader needs: an address with ".mp3", lower case throughout.
    EXPECT_NE(song->at("addres").find(".mp3"), std::string::npos) << f.kind;
    EXPECT_EQ(Lower(song->at("url")), song->at("url")) << f.kind;
    HttpResult cover = HttpGet(song->at("userPhoto"));
    EXPECT_EQ(cover.status, 200) << f.kind;
    EXPECT_EQ(cover.body, TestMedia().cover) << f.kind << ": not the embedded (or, for WAV, the beside) picture";
    EXPECT_EQ(cover.Header("content-type"), "image/png") << f.kind;
  }

  // Without a picture of its own, a song takes the folder's cover.jpg; without that, a drawn one.
  fs::create_directories(music_ / "其他");
  Copy("wave.wav", "其他/plain.wav");
  const std::string jpeg = "\xFF\xD8\xFF\xE0 folder cover";
  std::optional<Attributes> plain = Find("其他", "波形");
  ASSERT_TRUE(plain);
  HttpResult drawn = HttpGet(plain->at("userPhoto"));
  EXPECT_EQ(drawn.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  EXPECT_NE(drawn.body, TestMedia().cover);
  ASSERT_TRUE(WriteFileAtomically((music_ / "其他" / "cover.jpg").string(), jpeg));
  HttpResult folder = HttpGet(Find("其他", "波形")->at("userPhoto"));
  EXPECT_EQ(folder.body, jpeg);
  EXPECT_EQ(folder.Header("content-type"), "image/jpeg");
}

// What MP3 at 192 kbit/s keeps of this music: above 20 dB against ffmpeg's decode of the source, over
// every sample but the first and last 2048. Measured here between 25 and 31 dB.
constexpr double kMinSnrDb = 20.0;

TEST_F(MediaServiceTest, ServedMp3DecodesToTheSourceAndIsKeptForTheNextRequest) {
  Start();
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.kind);
    std::optional<Attributes> song = Find("全部", f.title);
    ASSERT_TRUE(song);
    // The first request is answered while the encode runs: no length yet.
    HttpResult first = HttpGet(song->at("url"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.code, CURLE_OK);
    EXPECT_EQ(first.Header("content-type"), "audio/mpeg");
    EXPECT_FALSE(first.Has("content-length"));
    EXPECT_EQ(first.Header("transfer-encoding"), "chunked");

    Pcm pcm = DecodeMp3(first.body);
    ASSERT_GT(pcm.rate, 0);
    EXPECT_EQ(pcm.rate, f.mp3Rate);
    EXPECT_EQ(pcm.channels, f.mp3Channels);
    std::vector<std::int16_t> reference = ReferencePcm(TestMedia().dir / f.file, pcm.rate, pcm.channels);
    ASSERT_GT(reference.size(), 44100u);
    long delay = 0;
    const double snr = SnrDb(reference, pcm.samples, pcm.channels, &delay);
    EXPECT_GE(snr, kMinSnrDb) << "delay " << delay;
    // The encoder's delay and its last frame, no more: the song keeps its length.
    const long extra =
        (static_cast<long>(pcm.samples.size()) - static_cast<long>(reference.size())) / pcm.channels;
    EXPECT_GE(extra, 0);
    EXPECT_LE(extra, 2 * 1152 + 1105) << "samples beyond the source";
    std::printf("%s: SNR %.1f dB, delay %ld samples, %zu bytes\n", f.kind.c_str(), snr, delay, first.body.size());

    // Again: the kept file, with its length; and any range of it.
    HttpResult again = HttpGet(song->at("url"));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.Header("content-length"), std::to_string(first.body.size()));
    EXPECT_TRUE(again.body == first.body);
    HttpResult part = HttpGet(song->at("url"), Ranged("bytes=1000-" + std::to_string(first.body.size())));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("content-length"), std::to_string(first.body.size() - 1000));
    EXPECT_EQ(part.Header("content-range"), "bytes 1000-" + std::to_string(first.body.size() - 1) + "/" +
                                                std::to_string(first.body.size()));
    EXPECT_TRUE(part.body == first.body.substr(1000));
  }
  EXPECT_EQ(KeptEncodes(), kFormats.size());

  // A restart finds them kept.
  Start();
  HttpResult kept = HttpGet(Find("全部", kFormats[0].title)->at("url"));
  EXPECT_TRUE(kept.Has("content-length"));
}

TEST_F(MediaServiceTest, ARangeBeforeAnyEncodeWaitsForItAndMp3FilesAreServedAsTheyAre) {
  musicgen::Mp3Spec spec;
  spec.seconds = 1.0;
  spec.id3v2 = musicgen::Id3v2Tag{"原样", "歌手", {}};
  ASSERT_TRUE(musicgen::WriteMp3((music_ / "全部" / "asis.mp3").string(), spec));
  Start();
  HttpResult part = HttpGet(Find("全部", kFormats[0].title)->at("url"), Ranged("bytes=100-"));
  ASSERT_EQ(part.status, 206);
  const std::string range = part.Header("content-range");
  ASSERT_EQ(range.rfind("bytes 100-", 0), 0u) << range;
  const std::string total = range.substr(range.find('/') + 1);
  EXPECT_EQ(std::to_string(part.body.size() + 100), total);
  EXPECT_EQ(HttpGet(Find("全部", kFormats[0].title)->at("url")).body.substr(100), part.body);

  HttpResult mp3 = HttpGet(Find("全部", "原样")->at("url"));
  EXPECT_EQ(mp3.body, ReadAll(music_ / "全部" / "asis.mp3"));
  EXPECT_EQ(KeptEncodes(), 1u);
}

#ifdef LUMITUNE_PLAY
// The player's own engine, from the reply that streams while encoding and from the kept file.
TEST_F(MediaServiceTest, TheEnginePlaysTheStreamedAndTheKeptMp3) {
  Start();
  const Format& f = kFormats[1];
  const std::string url = Find("全部", f.title)->at("url");
  for (const char* pass : {"streamed", "kept"}) {
    SCOPED_TRACE(pass);
    const fs::path wav = root_ / (std::string(pass) + ".wav");
    const std::string command = std::string("SDL_AUDIODRIVER=dummy ") + LUMITUNE_PLAY + " " + ShellQuote(url) +
                                " --output wav:" + ShellQuote(wav.string()) + " --speed 0 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = ReadAll(wav);
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    std::vector<std::int16_t> played((bytes.size() - data - 8) / 2);
    std::memcpy(played.data(), bytes.data() + data + 8, played.size() * 2);
    std::vector<std::int16_t> reference = ReferencePcm(TestMedia().dir / f.file, 44100, 2);
    long delay = 0;
    EXPECT_GE(SnrDb(reference, played, 2, &delay), kMinSnrDb) << "delay " << delay;
    EXPECT_GE(played.size(), reference.size() - 2 * 1152 * 2);
  }
}
#endif

TEST_F(MediaServiceTest, RequestsAtOnceShareOneEncode) {
  Start();
  const std::string url = Find("全部", "愛夫歌")->at("url");
  std::vector<HttpResult> results(4);
  std::vector<std::thread> clients;
  for (HttpResult& r : results) clients.emplace_back([&r, &url] { r = HttpGet(url); });
  for (std::thread& t : clients) t.join();
  ASSERT_EQ(KeptEncodes(), 1u);
  std::string kept;
  for (const auto& e : fs::directory_iterator(service_->TranscodeFolder())) kept = ReadAll(e.path());
  ASSERT_GT(kept.size(), 10000u);
  for (const HttpResult& r : results) {
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_TRUE(r.body == kept) << r.body.size() << " bytes against " << kept.size();
  }
}

TEST_F(MediaServiceTest, TheCacheKeepsItsBoundByDroppingTheLeastRecentlyUsed) {
  ServiceOptions options;
  Start(options);
  const std::uint64_t one = HttpGet(Find("全部", "流水 FLAC")->at("url")).body.size();
  ASSERT_GT(one, 10000u);
  // Room for two encodes of these two-second songs, not three.
  options.transcodeCacheBytes = one * 2 + one / 2;
  Start(options);
  ASSERT_EQ(KeptEncodes(), 1u);
  std::vector<std::string> urls;
  for (const char* title : {"流水 FLAC", "波形"}) urls.push_back(Find("全部", title)->at("url"));
  HttpGet(urls[1]);
  // Used again: the FLAC is now the most recent, so the third encode pushes the WAV one out.
  EXPECT_TRUE(HttpGet(urls[0]).Has("content-length"));
  HttpGet(Find("全部", "愛夫歌")->at("url"));
  EXPECT_EQ(KeptEncodes(), 2u);
  EXPECT_TRUE(HttpGet(urls[0]).Has("content-length"));
  EXPECT_FALSE(HttpGet(urls[1]).Has("content-length")) << "the least recently used encode was kept";
}

TEST_F(MediaServiceTest, DamagedFilesAreLoggedOnceAndLeftOutAndTheirEncodesAreNotKept) {
  // Not audio at all: left out at the scan.
  ASSERT_TRUE(WriteFileAtomically((music_ / "全部" / "notes.flac").string(), "just some text, not FLAC"));
  // Sound at the start, garbage in the middle: found only while encoding.
  std::string m4a = ReadAll(TestMedia().dir / "aac.m4a");
  std::uint32_t x = 12345;
  for (std::size_t i = m4a.size() / 3; i < m4a.size() * 2 / 3; ++i) {
    x = x * 1103515245u + 12345u;
    m4a[i] = static_cast<char>(x >> 16);
  }
  ASSERT_TRUE(WriteFileAtomically((music_ / "全部" / "aac.m4a").string(), m4a));
  LogCapture log;
  Start();
  auto lines = [&log](const std::string& what) {
    std::vector<std::string> l = log.Lines();
    return std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.find(what) != std::string::npos; });
  };
  EXPECT_EQ(lines("notes.flac"), 1);
  std::vector<Attributes> songs = Songs("全部");
  EXPECT_EQ(songs.size(), kFormats.size());
  std::optional<Attributes> damaged = Find("全部", "四月 M4A");
  ASSERT_TRUE(damaged);

  // The reply starts, and ends without its last chunk: the player sees a cut reply, not a whole song.
  HttpResult r = HttpGet(damaged->at("url"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.code, CURLE_OK);
  EXPECT_GT(DecodeMp3(r.body).samples.size(), 0u) << "what was sent is still MP3";
  EXPECT_EQ(lines("aac.m4a"), 1);
  EXPECT_EQ(KeptEncodes(), 0u);

  // Gone from its channel at the next look, and no second attempt, no second line.
  EXPECT_FALSE(Find("全部", "四月 M4A"));
  EXPECT_EQ(HttpGet(damaged->at("url")).status, 404);
  EXPECT_EQ(lines("aac.m4a"), 1);
  EXPECT_EQ(lines("notes.flac"), 1);

  // A file that fails before its first byte gets an error reply, at once.
  std::string flac = ReadAll(TestMedia().dir / "flac.flac");
  std::size_t frames = 4;  // past "fLaC" and every metadata block: the audio frames start here
  for (bool last = false; !last && frames + 4 <= flac.size();) {
    last = flac[frames] & 0x80;
    frames += 4 + (std::size_t{static_cast<unsigned char>(flac[frames + 1])} << 16 |
                   std::size_t{static_cast<unsigned char>(flac[frames + 2])} << 8 |
                   static_cast<unsigned char>(flac[frames + 3]));
  }
  ASSERT_LT(frames, flac.size() / 2);
  std::fill(flac.begin() + static_cast<std::ptrdiff_t>(frames), flac.end(), '\x55');
  const fs::path target = music_ / "全部" / "flac.flac";
  const auto time = fs::last_write_time(target);
  ASSERT_TRUE(WriteFileAtomically(target.string(), flac.substr(0, fs::file_size(target))));
  fs::last_write_time(target, time);  // same size and time: the scan keeps what it read before
  std::optional<Attributes> before = Find("全部", kFormats[0].title);
  ASSERT_TRUE(before);
  HttpResult failed = HttpGet(before->at("url"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(lines("flac.flac"), 1);
  EXPECT_FALSE(Find("全部", kFormats[0].title));
  EXPECT_EQ(KeptEncodes(), 0u);

  // A restart keeps both out, without trying them again, while they stay as they are.
  Start();
  EXPECT_FALSE(Find("全部", kFormats[0].title));
  EXPECT_FALSE(Find("全部", "四月 M4A"));
  EXPECT_EQ(Songs("全部").size(), kFormats.size() - 2);
  EXPECT_EQ(lines("aac.m4a"), 1);
  EXPECT_EQ(lines("flac.flac"), 1);
}

TEST_F(MediaServiceTest, StationListsBecomeChannelsOfStationsThePlayerOpensItself) {
  ASSERT_TRUE(WriteFileAtomically((music_ / "stations.m3u").string(),
                                  "\xEF\xBB\xBF#EXTM3U\r\n"
                                  "#EXTINF:-1,爵士电台 Jazz\r\n"
                                  "http://127.0.0.1:9/stream\r\n"
                                  "#EXTINF:-1,Local file\r\n"
                                  "全部/wave.wav\r\n"
                                  "#EXTINF:-1,Not the web\r\n"
                                  "file:///etc/passwd\r\n"
                                  "https://radio.example.org:8443/live.aac?x=1&y=2\r\n"));
  ASSERT_TRUE(WriteFileAtomically((music_ / "Talk.pls").string(),
                                  "[playlist]\nNumberOfEntries=2\nFile2=http://127.0.0.1:9/two\nTitle2=第二台\n"
                                  "File1=http://127.0.0.1:9/one\nTitle1=第一台\nLength1=-1\nVersion=2\n"));
  Start();
  std::vector<Attributes> channels = Channels();
  ASSERT_EQ(channels.size(), 4u);  // the music box, 全部, then the station lists
  EXPECT_EQ(channels[2].at("name"), "Talk");
  EXPECT_EQ(channels[3].at("name"), "stations");

  struct Expected {
    std::string name, url, host;
  };
  auto check = [this](const std::string& channel, const std::vector<Expected>& expected) {
    bool wellFormed = false;
    std::vector<Attributes> songs = XmlElements(
        HttpGet(Url("/handlerfm.ashx?channel=" + ChannelId(channel) + "&ver=new")).body, "music", &wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_EQ(songs.size(), expected.size()) << channel;
    for (std::size_t i = 0; i < songs.size(); ++i) {
      EXPECT_EQ(songs[i].at("type"), "st");
      EXPECT_EQ(songs[i].at("name"), expected[i].name);
      EXPECT_EQ(songs[i].at("addres"), expected[i].name);
      EXPECT_EQ(songs[i].at("url"), expected[i].url);
      EXPECT_EQ(songs[i].at("userName"), expected[i].host);
      EXPECT_EQ(HttpGet(songs[i].at("userPhoto")).status, 200);
      // Not relayed: the service has no audio of its own for a station.
      EXPECT_EQ(HttpGet(Url("/audio/" + songs[i].at("id") + ".mp3")).status, 404);
    }
  };
  check("stations", {{"爵士电台 Jazz", "http://127.0.0.1:9/stream", "127.0.0.1:9"},
                     {"https://radio.example.org:8443/live.aac?x=1&y=2",
                      "https://radio.example.org:8443/live.aac?x=1&y=2", "radio.example.org:8443"}});
  check("Talk", {{"第一台", "http://127.0.0.1:9/one", "127.0.0.1:9"}, {"第二台", "http://127.0.0.1:9/two", "127.0.0.1:9"}});
}

TEST_F(MediaServiceTest, GenreChannelsGroupTheSameSongsUnderTheSameIds) {
  Start();
  std::map<std::string, std::string> idByTitle;
  for (const Attributes& s : Songs("全部")) idByTitle[s.at("name")] = s.at("id");
  ServiceOptions options;
  options.channels = ChannelMode::Genres;
  Start(options);
  std::vector<std::string> names;
  for (const Attributes& c : Channels()) names.push_back(c.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"音乐盒", "Jazz", "Pop", "Rock", "未知流派"}));
  std::map<std::string, std::set<std::string>> expected;
  for (const Format& f : kFormats) expected[f.genre.empty() ? "未知流派" : f.genre].insert(f.title);
  for (const auto& [genre, titles] : expected) {
    std::set<std::string> got;
    for (const Attributes& s : Songs(genre)) {
      got.insert(s.at("name"));
      EXPECT_EQ(s.at("id"), idByTitle[s.at("name")]) << "favourites must survive a change of channel mode";
    }
    EXPECT_EQ(got, titles) << genre;
  }
}

TEST_F(MediaServiceTest, ChangesToTheFolderShowWithoutARestart) {
  Start();
  ASSERT_EQ(Songs("全部").size(), kFormats.size());
  // A new folder with a song, a song removed, and a song replaced by one with another title.
  fs::create_directories(music_ / "新");
  Copy("opus.opus", "新/a.opus");
  fs::remove(music_ / "全部" / "vorbis.ogg");
  Copy("flac.flac", "全部/aac.m4a.tmp");
  fs::rename(music_ / "全部" / "aac.m4a.tmp", music_ / "全部" / "aac.flac");
  fs::remove(music_ / "全部" / "aac.m4a");
  EXPECT_EQ(Songs("新").size(), 1u);
  std::multiset<std::string> titles;
  for (const Attributes& s : Songs("全部")) titles.insert(s.at("name"));
  EXPECT_EQ(titles.count("ヴォルビスの歌"), 0u);
  EXPECT_EQ(titles.count("四月 M4A"), 0u);
  EXPECT_EQ(titles.count("流水 FLAC"), 2u);
  // A folder given by a rescan (SIGHUP) rather than the watch: same result.
  service_->Rescan();
  EXPECT_EQ(Songs("全部").size(), kFormats.size() - 1);
}

// The index in the state folder: a restart reads only the files whose size or time changed, leaves out
// again what it left out before, and forgets files that have gone.
TEST_F(MediaServiceTest, ARestartReadsOnlyTheFilesThatChanged) {
  ASSERT_TRUE(WriteFileAtomically((music_ / "全部" / "notes.flac").string(), "just some text, not FLAC"));
  fs::create_directories(music_ / "二");
  Copy("opus.opus", "二/b.opus");
  LogCapture log;
  auto lines = [&log](const std::string& what) {
    std::vector<std::string> l = log.Lines();
    return std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.find(what) != std::string::npos; });
  };
  auto everySong = [this] {
    std::vector<Attributes> all;
    for (const Attributes& c : Channels()) {
      for (Attributes s : Songs(c.at("name"))) {
        // Each start has its own port: compare the addresses without it.
        for (auto& [name, value] : s) {
          if (value.rfind(service_->BaseUrl(), 0) == 0) value.erase(0, service_->BaseUrl().size());
        }
        all.push_back(std::move(s));
      }
    }
    return all;
  };
  std::uint64_t before = MediaFilesScanned();
  Start();
  EXPECT_EQ(MediaFilesScanned() - before, kFormats.size() + 2);
  const std::vector<Attributes> first = everySong();
  ASSERT_EQ(first.size(), kFormats.size() + 1);

  // Stopped; two files touched (one rewritten with the same bytes, one only given a new time), one gone.
  service_.reset();
  const fs::path rewritten = music_ / "全部" / "aiff.aiff", retimed = music_ / "二" / "b.opus";
  ASSERT_TRUE(WriteFileAtomically(rewritten.string(), ReadAll(rewritten)));
  fs::last_write_time(retimed, fs::last_write_time(retimed) + std::chrono::seconds(5));
  fs::remove(music_ / "全部" / "vorbis.ogg");
  before = MediaFilesScanned();
  Start();
  EXPECT_EQ(MediaFilesScanned() - before, 2u) << "only the two touched files are read again";
  std::vector<Attributes> expected;
  std::copy_if(first.begin(), first.end(), std::back_inserter(expected),
               [](const Attributes& s) { return s.at("name") != "ヴォルビスの歌"; });
  EXPECT_EQ(everySong(), expected);
  EXPECT_EQ(lines("notes.flac"), 1) << "the file without audio is left out without being read again";

  std::vector<std::string> indexed;
  for (const ServiceDatabase::LibraryEntry& e : service_->Database()->LibraryEntries()) indexed.push_back(e.path);
  EXPECT_EQ(std::count(indexed.begin(), indexed.end(), "全部/vorbis.ogg"), 0) << "a file gone stays in the index";
  EXPECT_EQ(indexed.size(), kFormats.size() + 1);

  // Nothing changed: nothing read.
  before = MediaFilesScanned();
  Start();
  EXPECT_EQ(MediaFilesScanned() - before, 0u);
  EXPECT_EQ(everySong(), expected);
}

// The watch must see the user's changes only: a scan or a cover that opened files for writing would
// look like one, and every request would read the whole folder again.
TEST_F(MediaServiceTest, ReadingTheFolderIsNoChangeToIt) {
  MusicLibrary library(music_.string());
  ASSERT_EQ(library.SongCount(), kFormats.size());
  EXPECT_FALSE(library.RescanIfChanged());
  for (const LibraryChannel& channel : library.Channels()) {
    for (const std::string& id : channel.songIds) EXPECT_TRUE(library.Cover(id));
  }
  EXPECT_FALSE(library.RescanIfChanged());
  Copy("opus.opus", "全部/again.opus");
  EXPECT_TRUE(library.RescanIfChanged());
  EXPECT_EQ(library.SongCount(), kFormats.size() + 1);
  EXPECT_FALSE(library.RescanIfChanged());
}

TEST(Transcoder, PicksAnMp3RateFor192Kbps) {
  struct Case {
    int source, mp3;
  };
  for (const Case& c : std::vector<Case>{{44100, 44100}, {48000, 48000}, {32000, 32000}, {22050, 44100},
                                         {11025, 44100}, {88200, 44100}, {96000, 48000}, {24000, 48000},
                                         {16000, 32000}, {8000, 32000}, {192000, 48000}}) {
    EXPECT_EQ(Mp3RateFor(c.source), c.mp3) << c.source;
  }
}

}  // namespace

// The downloader's rules, shared by both platforms: conditional requests, the comparison with the
// installed copy, partial files replaced in one step, minisign signatures (UpdateSignature.cpp),
// the locations that did not answer.
#include "platform/common/DownloadEngine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/Paths.h"
#include "platform/UpdateSignature.h"
#include "platform/common/LocationParts.h"

namespace tq::download {
namespace {

// A signature file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxSignatureBytes = 16 * 1024;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Percent-encoding of a file name: everything but RFC 3986's unreserved characters.
std::string EncodeName(const std::string& text) { return location::PercentEncode(text, "", false); }

// A small file read whole, not through a link; empty when missing, unreadable or too large.
std::optional<std::string> ReadSmallFile(FileSystem& files, const std::string& path, size_t limit) {
  std::unique_ptr<LocalCopy> f = files.OpenCopy(path);
  if (!f || f->Size() < 0 || static_cast<unsigned long long>(f->Size()) > limit) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    const long long n = f->ReadAt(static_cast<long long>(data.size()), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
}

// The hash signatures cover, read piece by piece from the start of the file.
std::optional<std::string> HashOf(Readable& file) {
  FileHash hash;
  std::string buf(1 << 16, '\0');
  long long at = 0;
  for (;;) {
    const long long n = file.ReadAt(at, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) return hash.Final();
    hash.Update(buf.data(), static_cast<size_t>(n));
    at += n;
  }
}

// A write that failed: what the user is told, and the platform's code behind it.
struct WriteFailure {
  WriteTrouble trouble = WriteTrouble::kOther;
  int code = 0;
};

[[noreturn]] void ThrowWriteError(FileSystem& files, const WriteFailure& failure, const std::string& folder,
                                  const std::string& fileName) {
  switch (failure.trouble) {
    case WriteTrouble::kNoSpace:
      throw DownloadError("디스크 공간이 부족하여 받을 수 없습니다: " + JoinPath(folder, fileName));
    case WriteTrouble::kNoFolder:
      throw DownloadError("받을 폴더가 없습니다: " + folder);
    case WriteTrouble::kNotWritable:
      throw FolderNotWritable(folder, files.FolderGroup(folder), "받을 폴더에 쓸 수 없습니다: " + folder);
    case WriteTrouble::kInUse:
      throw DownloadError("파일이 사용 중이어서 새 파일로 바꿀 수 없습니다: " + JoinPath(folder, fileName));
    case WriteTrouble::kOther:
      break;
  }
  throw DownloadError("받을 폴더에 쓸 수 없습니다: " + folder + " (" + files.ErrorText(failure.code) + ")");
}

WriteFailure FailureOf(FileSystem& files, int code) { return {files.Classify(code), code}; }

// One transfer's body going to the destination folder. While it matches the installed copy byte
// for byte, nothing is written: a file that comes back unchanged needs neither a partial file nor
// the right to write the folder. At the first byte that differs, the partial file is made and
// takes the matching part from the installed copy.
class Sink {
 public:
  // `sweepFirst`: what dead downloads left in the folder is removed before the partial file is
  // made (the fetch did not sweep the folder itself).
  Sink(FileSystem& files, std::string folder, std::string fileName, LocalCopy* local, long long maxBytes,
       bool sweepFirst)
      : files_(files),
        folder_(std::move(folder)),
        fileName_(std::move(fileName)),
        local_(local),
        maxBytes_(maxBytes),
        sweepFirst_(sweepFirst) {}

  bool Receive(const char* data, size_t len) {
    const long long n = static_cast<long long>(len);
    if (written_ + n > maxBytes_) return false;  // past the size limit: server trouble
    if (!partial_) {
      if (local_ && !diverged_ && Matches(data, len)) {
        written_ += n;
        return true;
      }
      if (!StartWriting()) return false;
    }
    // The disk is not filled to the last byte by one download: past the free space it stops.
    if (written_ + n > FreeBytes()) {
      failure_ = WriteFailure{WriteTrouble::kNoSpace, 0};
      return false;
    }
    if (!partial_->Write(data, len)) {
      failure_ = FailureOf(files_, partial_->error());
      return false;
    }
    written_ += n;
    return true;
  }

  // True while every byte so far matched the installed copy: the body is that copy, once the copy
  // has no more bytes than the body.
  bool SameAsLocal() const { return local_ && !diverged_ && local_->Size() == written_; }

  // Makes the partial file and gives it the part of the body that matched the installed copy.
  bool StartWriting() {
    diverged_ = true;
    if (written_ > FreeBytes()) {
      failure_ = WriteFailure{WriteTrouble::kNoSpace, 0};
      return false;
    }
    if (sweepFirst_) files_.RemoveLeftovers(folder_);
    int error = 0;
    partial_ = files_.MakePartial(folder_, fileName_, &error);
    if (!partial_) {
      failure_ = FailureOf(files_, error);
      return false;
    }
    std::string buf(1 << 16, '\0');
    long long at = 0;
    while (at < written_) {
      const size_t want = static_cast<size_t>(std::min<long long>(written_ - at, static_cast<long long>(buf.size())));
      const long long n = local_->ReadAt(at, buf.data(), want);
      if (n <= 0) {
        failure_ = WriteFailure{WriteTrouble::kOther, 0};
        return false;
      }
      if (!partial_->Write(buf.data(), static_cast<size_t>(n))) {
        failure_ = FailureOf(files_, partial_->error());
        return false;
      }
      at += n;
    }
    return true;
  }

  void Discard() { partial_.reset(); }
  PartialFile* partial() { return partial_.get(); }
  std::unique_ptr<PartialFile> TakePartial() { return std::move(partial_); }
  long long written() const { return written_; }
  const std::optional<WriteFailure>& failure() const { return failure_; }

 private:
  // The folder's free space, asked for when the first byte is to be written: a file that comes
  // back unchanged (or not at all) never needs it.
  long long FreeBytes() {
    if (!freeBytes_) freeBytes_ = files_.FreeBytes(folder_);
    return *freeBytes_;
  }

  // Compares the next body bytes with the installed copy at the same place.
  bool Matches(const char* data, size_t len) {
    char buf[65536];
    size_t done = 0;
    while (done < len) {
      const size_t want = std::min(len - done, sizeof buf);
      const long long n = local_->ReadAt(written_ + static_cast<long long>(done), buf, want);
      if (n <= 0 || std::memcmp(buf, data + done, static_cast<size_t>(n)) != 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  FileSystem& files_;
  std::string folder_;
  std::string fileName_;
  LocalCopy* local_;  // compared against while it matches (not owned)
  long long maxBytes_;
  bool sweepFirst_;
  std::optional<long long> freeBytes_;
  std::unique_ptr<PartialFile> partial_;
  long long written_ = 0;  // body bytes received
  bool diverged_ = false;  // the body is known to differ from the installed copy
  std::optional<WriteFailure> failure_;
};

// The locations that did not answer, shared by a factory and the downloaders it makes.
class UnreachableLocations {
 public:
  bool Contains(const std::string& base) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bases_.count(base) > 0;
  }
  void Add(const std::string& base) {
    std::lock_guard<std::mutex> lock(mutex_);
    bases_.insert(base);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bases_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> bases_;
};

// The usable address of the location last asked for, shared by a factory and the downloaders it
// makes: every fetch of an update pass names the same location, and its address is worked out
// once. Only addresses with a scheme are kept; a plain folder path depends on the working folder.
class NormalisedLocations {
 public:
  std::optional<std::string> Normalised(const std::string& location) {
    if (location.find("://") == std::string::npos) return NormaliseLocation(location);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!last_ || last_->first != location) last_.emplace(location, NormaliseLocation(location));
    return last_->second;
  }

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::optional<std::string>>> last_;
};

// The folders a factory's downloaders have swept. What dead downloads left in a folder is removed
// the first time the folder is used, and again whenever something new is to be written there: a
// pass over current files lists each folder once (on Windows the system folder holds thousands of
// entries), and a copy moved aside while in use still goes with the next file written beside it.
class SweptFolders {
 public:
  // True the first time `folder` is named.
  bool FirstUse(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders_.insert(folder).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> folders_;
};

// The provisioned key; nullopt when none is provisioned. A key that cannot be read or used stops
// everything: nothing may be installed or started unchecked.
std::optional<UpdatePublicKey> LoadKey(const DownloaderOptions& options) {
  if (!options.updateKey) return std::nullopt;
  std::optional<std::string> text = options.updateKey();
  if (!text) throw UpdateKeyError("업데이트 키(REG_UPDATEKEY)를 읽을 수 없습니다.");
  if (Trim(*text).empty()) return std::nullopt;
  KeyTextError why = KeyTextError::kNone;
  std::optional<UpdatePublicKey> key = ParseUpdateKey(*text, &why);
  if (key) return key;
  if (why == KeyTextError::kFirstFormat)
    throw UpdateKeyError("업데이트 키(REG_UPDATEKEY)가 이전 형식입니다. 관리자에게 새 형식의 키를 요청해 주십시요.");
  throw UpdateKeyError("업데이트 키(REG_UPDATEKEY)가 올바르지 않습니다.");
}

// The update key of the pass under way, shared by a factory and the downloaders it makes: read at
// the pass's first fetch and used for the rest of it. Outside a pass (and for a key that cannot be
// used) nothing is kept, so every fetch reads the key afresh.
class PassKey {
 public:
  std::optional<UpdatePublicKey> Load(const DownloaderOptions& options) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (passes_ > 0 && key_) return *key_;
    }
    std::optional<UpdatePublicKey> key = LoadKey(options);
    std::lock_guard<std::mutex> lock(mutex_);
    if (passes_ > 0) key_ = key;
    return key;
  }
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++passes_;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--passes_ == 0) key_.reset();
  }

 private:
  std::mutex mutex_;
  int passes_ = 0;
  std::optional<std::optional<UpdatePublicKey>> key_;
};

class Pass : public DownloadPass {
 public:
  explicit Pass(std::shared_ptr<PassKey> key) : key_(std::move(key)) { key_->Begin(); }
  ~Pass() override { key_->End(); }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

 private:
  std::shared_ptr<PassKey> key_;
};

// Why a fetched file is not installed, in the user's words.
std::string RefusalText(SignatureVerdict verdict, const std::string& fileName, const TrustedComment& comment) {
  switch (verdict) {
    case SignatureVerdict::kLegacyAlgorithm:
      return fileName + ": 지원하지 않는 서명 형식이어서 설치하지 않았습니다.";
    case SignatureVerdict::kOtherKey:
      return fileName + ": 업데이트 키와 다른 키로 서명되어 설치하지 않았습니다.";
    case SignatureVerdict::kNoNameOrTime:
      return fileName + ": 서명에 파일 이름과 시각이 없어 설치하지 않았습니다.";
    case SignatureVerdict::kOtherFile:
      return fileName + ": 다른 파일(" + comment.fileName + ")의 서명이어서 설치하지 않았습니다.";
    case SignatureVerdict::kOlder:
      return fileName + ": 설치된 파일보다 오래된 서명이어서 설치하지 않았습니다.";
    case SignatureVerdict::kGood:
    case SignatureVerdict::kBadComment:
    case SignatureVerdict::kBadSignature:
      break;
  }
  return fileName + ": 서명이 올바르지 않아 설치하지 않았습니다.";
}

// What the signature kept beside the installed copy says.
struct KeptSignature {
  std::optional<int64_t> signedAt;  // its time, when it is a signature of this file by this key
  bool holdsForLocal = false;       // it is, and the installed copy is what it signed
};

KeptSignature ReadKept(FileSystem& files, const UpdatePublicKey& key, const std::string& target,
                       const std::string& fileName, LocalCopy* local) {
  KeptSignature kept;
  std::optional<std::string> text = ReadSmallFile(files, target + std::string(kSignatureSuffix), kMaxSignatureBytes);
  std::optional<SignatureFile> sig = text ? ParseSignatureFile(*text) : std::nullopt;
  TrustedComment comment;
  if (!sig || CheckSignature(key, *sig, {}, fileName, std::nullopt, &comment) != SignatureVerdict::kGood) return kept;
  kept.signedAt = comment.timestamp;
  if (local) {
    std::optional<std::string> hash = HashOf(*local);
    kept.holdsForLocal = hash && CheckSignature(key, *sig, *hash, fileName, std::nullopt) == SignatureVerdict::kGood;
  }
  return kept;
}

class Downloader : public DownloaderComponent {
 public:
  Downloader(const DownloaderOptions& options, std::shared_ptr<FileSystem> files, std::shared_ptr<Transport> transport,
             std::shared_ptr<UnreachableLocations> unreachable, std::shared_ptr<NormalisedLocations> locations,
             std::shared_ptr<SweptFolders> swept, std::shared_ptr<PassKey> passKey)
      : options_(options),
        files_(std::move(files)),
        transport_(std::move(transport)),
        unreachable_(std::move(unreachable)),
        locations_(std::move(locations)),
        swept_(std::move(swept)),
        passKey_(std::move(passKey)) {}

  bool DownloadFile(const std::string& location, const std::string& destinationFolder,
                    const std::string& fileName) override {
    updated_ = false;
    FileSystem& files = *files_;
    const std::string target = JoinPath(destinationFolder, fileName);
    // No location: nothing to fetch, the local copy (if any) is what there is.
    if (location.empty()) return files.OpenCopy(target) != nullptr;

    // An installed copy that opens shows the folder is there; without one the folder is checked.
    std::unique_ptr<LocalCopy> local = files.OpenCopy(target);
    const bool haveLocal = local != nullptr;
    if (!haveLocal && !files.IsFolder(destinationFolder))
      throw DownloadError("받을 폴더가 없습니다: " + destinationFolder);
    const std::optional<UpdatePublicKey> key = passKey_->Load(options_);

    // A location that cannot be used, or that did not answer earlier in this pass: server trouble.
    const std::optional<std::string> base = locations_->Normalised(location);
    if (!base || unreachable_->Contains(*base)) return haveLocal;
    const bool sweptNow = swept_->FirstUse(destinationFolder);
    if (sweptNow) files.RemoveLeftovers(destinationFolder);

    KeptSignature kept;
    if (key) kept = ReadKept(files, *key, target, fileName, local.get());
    // With a key, a copy that its kept signature does not cover is asked for in full: whatever the
    // dates say, it must be replaced by a signed file (or, when it is that file, get its signature).
    const bool conditional = haveLocal && (!key || kept.holdsForLocal);

    Sink sink(files, destinationFolder, fileName, local.get(), options_.maxFileBytes, !sweptNow);
    Request request;
    request.url = *base + EncodeName(fileName);
    if (conditional) request.ifModifiedSince = local->ModifiedAt();
    request.maxBytes = options_.maxFileBytes;
    request.wantFileTime = true;
    const Answer answer =
        transport_->Get(request, [&sink](const char* data, size_t len) { return sink.Receive(data, len); });

    if (sink.failure()) {
      const WriteFailure failure = *sink.failure();
      sink.Discard();
      ThrowWriteError(files, failure, destinationFolder, fileName);
    }
    // From here on, anything that went wrong is the server's trouble: keep what we have.
    if (answer.outcome == Outcome::kUnreachable) unreachable_->Add(*base);
    if (answer.outcome != Outcome::kDone) return haveLocal;  // also a body past the size limit
    if (answer.contentLength >= 0 && answer.contentLength != sink.written()) return haveLocal;
    // A server's clock ahead of ours must not make the copy look newer than what comes next.
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long serverTime = answer.fileTime >= 0 && answer.fileTime <= now ? answer.fileTime : -1;

    if (sink.SameAsLocal()) {
      if (key && !kept.holdsForLocal) {
        // The same bytes, not yet covered by a signature of ours: they need the server's.
        std::optional<std::string> hash = HashOf(*local);
        if (!hash) throw DownloadError("받은 파일을 읽을 수 없습니다: " + fileName);
        std::optional<std::string> sigText = FetchSignature(*base, fileName, *key, *hash, kept);
        if (!sigText) return haveLocal;
        InstallSignature(destinationFolder, fileName, *sigText);
      }
      // Same bytes under a newer date: a fresh copy takes the server's time for the next check,
      // where this user may write the folder (the old file's own time is never changed).
      if (serverTime > local->ModifiedAt()) Refresh(sink, std::move(local), target, serverTime);
      return true;
    }
    // A body shorter than the local copy matched all the way: it still differs.
    if (!sink.partial() && !sink.StartWriting()) ThrowWriteError(files, *sink.failure(), destinationFolder, fileName);
    PartialFile& partial = *sink.partial();
    if (!partial.Flush()) ThrowWriteError(files, FailureOf(files, partial.error()), destinationFolder, fileName);
    // Only what is about to be installed is checked: nothing else can run.
    std::optional<std::string> sigText;
    if (key) {
      std::optional<std::string> hash = HashOf(partial);
      if (!hash) throw DownloadError("받은 파일을 읽을 수 없습니다: " + fileName);
      sigText = FetchSignature(*base, fileName, *key, *hash, kept);
      if (!sigText) return haveLocal;
    }
    if (serverTime >= 0) partial.SetModifiedAt(serverTime);
    partial.TakePermissionsOf(local.get());
    local.reset();
    // The signature goes first: a copy cut off between the two replacements is the old file
    // beside the new signature, which the next fetch replaces in full.
    if (sigText) InstallSignature(destinationFolder, fileName, *sigText);
    if (!partial.Replace(target))
      ThrowWriteError(files, FailureOf(files, partial.error()), destinationFolder, fileName);
    updated_ = true;
    return true;
  }

  bool WasUpdated() override { return updated_; }

 private:
  // FILE.minisig from beside the file at the location, checked against the file's hash. Returns
  // its text; nullopt when the location did not answer (server trouble); throws SignatureError
  // when it is missing or refuses the file.
  std::optional<std::string> FetchSignature(const std::string& base, const std::string& fileName,
                                            const UpdatePublicKey& key, const std::string& hash,
                                            const KeptSignature& kept) {
    const std::string sigName = fileName + std::string(kSignatureSuffix);
    std::string text;
    Request request;
    request.url = base + EncodeName(sigName);
    request.maxBytes = kMaxSignatureBytes;
    const Answer answer = transport_->Get(request, [&text](const char* data, size_t len) {
      if (text.size() + len > kMaxSignatureBytes) return false;
      text.append(data, len);
      return true;
    });
    if (answer.outcome == Outcome::kUnreachable) unreachable_->Add(base);
    // Far too large for a signature: it is none.
    const bool missing = answer.outcome == Outcome::kMissing || answer.outcome == Outcome::kStopped;
    if (!missing && answer.outcome != Outcome::kDone) return std::nullopt;
    if (missing)
      throw SignatureError(fileName, fileName + ": 서명 파일(" + sigName + ")을 받지 못하여 설치하지 않았습니다.");
    std::optional<SignatureFile> sig = ParseSignatureFile(text);
    if (!sig) throw SignatureError(fileName, fileName + ": 서명이 올바르지 않아 설치하지 않았습니다.");
    TrustedComment comment;
    const SignatureVerdict verdict = CheckSignature(key, *sig, hash, fileName, kept.signedAt, &comment);
    if (verdict != SignatureVerdict::kGood) throw SignatureError(fileName, RefusalText(verdict, fileName, comment));
    return text;
  }

  // The accepted signature, kept beside the installed file (through a partial file, replaced).
  void InstallSignature(const std::string& folder, const std::string& fileName, const std::string& text) {
    const std::string sigName = fileName + std::string(kSignatureSuffix);
    int error = 0;
    std::unique_ptr<PartialFile> partial = files_->MakePartial(folder, sigName, &error);
    if (!partial) ThrowWriteError(*files_, FailureOf(*files_, error), folder, sigName);
    partial->TakePermissionsOf(nullptr);
    if (!partial->Write(text.data(), text.size()) || !partial->Flush() || !partial->Replace(JoinPath(folder, sigName)))
      ThrowWriteError(*files_, FailureOf(*files_, partial->error()), folder, sigName);
  }

  // A copy of the unchanged file that carries the server's time; nothing when it cannot be made.
  void Refresh(Sink& sink, std::unique_ptr<LocalCopy> local, const std::string& target, long long serverTime) {
    if (!sink.StartWriting()) return;
    std::unique_ptr<PartialFile> partial = sink.TakePartial();
    if (!partial->Flush()) return;
    partial->SetModifiedAt(serverTime);
    partial->TakePermissionsOf(local.get());
    local.reset();
    partial->Replace(target);
  }

  DownloaderOptions options_;
  std::shared_ptr<FileSystem> files_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<UnreachableLocations> unreachable_;
  std::shared_ptr<NormalisedLocations> locations_;
  std::shared_ptr<SweptFolders> swept_;
  std::shared_ptr<PassKey> passKey_;
  bool updated_ = false;
};

class Factory : public DownloaderFactory {
 public:
  Factory(DownloaderOptions options, std::shared_ptr<FileSystem> files, std::shared_ptr<Transport> transport)
      : options_(std::move(options)), files_(std::move(files)), transport_(std::move(transport)) {}

  std::unique_ptr<DownloaderComponent> Create() override {
    return std::make_unique<Downloader>(options_, files_, transport_, unreachable_, locations_, swept_, passKey_);
  }
  void ForgetUnreachableLocations() override { unreachable_->Clear(); }
  std::unique_ptr<DownloadPass> BeginPass() override { return std::make_unique<Pass>(passKey_); }

  void VerifyBeforeStart(const std::string& path) override {
    const std::optional<UpdatePublicKey> key = LoadKey(options_);
    if (!key) return;
    const size_t slash = path.find_last_of(kSeparators);
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string sigName = fileName + std::string(kSignatureSuffix);
    std::optional<std::string> text = ReadSmallFile(*files_, path + std::string(kSignatureSuffix), kMaxSignatureBytes);
    if (!text) throw SignatureError(fileName, fileName + ": 서명 파일(" + sigName + ")이 없어 실행하지 않았습니다.");
    std::unique_ptr<LocalCopy> file = files_->OpenCopy(path);
    std::optional<SignatureFile> sig = ParseSignatureFile(*text);
    std::optional<std::string> hash = file ? HashOf(*file) : std::nullopt;
    if (!sig || !hash || CheckSignature(*key, *sig, *hash, fileName, std::nullopt) != SignatureVerdict::kGood)
      throw SignatureError(fileName, fileName + ": 서명이 맞지 않아 실행하지 않았습니다.");
  }

 private:
  DownloaderOptions options_;
  std::shared_ptr<FileSystem> files_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<UnreachableLocations> unreachable_ = std::make_shared<UnreachableLocations>();
  std::shared_ptr<NormalisedLocations> locations_ = std::make_shared<NormalisedLocations>();
  std::shared_ptr<SweptFolders> swept_ = std::make_shared<SweptFolders>();
  std::shared_ptr<PassKey> passKey_ = std::make_shared<PassKey>();
};

}  // namespace

bool IsDownloadTempName(std::string_view n, std::string_view mark) {
  const size_t at = n.rfind(mark);
  if (n.size() < 2 || n[0] != '.' || at == std::string_view::npos || at == 0) return false;
  const std::string_view suffix = n.substr(at + mark.size());
  return suffix.size() == 6 &&
         std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::unique_ptr<DownloaderFactory> MakeFactory(DownloaderOptions options, std::shared_ptr<FileSystem> files,
                                               std::shared_ptr<Transport> transport) {
  return std::make_unique<Factory>(std::move(options), std::move(files), std::move(transport));
}

}  // namespace tq::download

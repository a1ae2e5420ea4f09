// Record slots: the frame before each record and memo (its state and its
// check, or its cipher counter), sealing a record into them, and reading a
// record back after checking it.
#include <openssl/crypto.h>

#include <cstring>

#include "runtime/files/file_state.h"

namespace kova::files {


// Builds both images in the caller's buffers: a state byte, four bytes of check or counter, then
// the payload. Without a cipher those four bytes are a checksum and `tag` is left unset. With one,
// the payloads are enciphered in place and `tag` is computed last. After a failure the buffers may
// still hold plain bytes, so they must not be written.
Status FileState::SealRecord(uint32_t slot, std::span<const uint8_t> rec, std::span<const uint8_t> memo,
                  std::vector<uint8_t>& frame, std::vector<uint8_t>& memo_frame, uint8_t tag[8]) {
  frame.assign(kFrameSize + rec.size(), 0);
  frame[0] = kSlotLive;
  std::memcpy(frame.data() + kFrameSize, rec.data(), rec.size());
  if (decl.memo) {
    memo_frame.assign(kFrameSize + memo.size(), 0);
    memo_frame[0] = kSlotLive;
    std::memcpy(memo_frame.data() + kFrameSize, memo.data(), memo.size());
  }
  if (!crypt) {
    Put32(frame.data() + 1, FrameCrc(slot, kSlotLive, rec.data(), rec.size()));
    if (decl.memo) Put32(memo_frame.data() + 1, FrameCrc(slot, kSlotLive, memo.data(), memo.size()));
    return Status::OK();
  }
  // One counter serves both the record and its memo; the separate domains keep the two uses apart.
  // The counter stored in both frames also lets ReadMemoFrame tell that a memo belongs to this
  // record.
  uint32_t counter;
  Status s = NextNonce(&counter);
  if (!s.ok()) return s;
  Put32(frame.data() + 1, counter);
  s = Cipher(secrets, Domain::kRecord, slot, counter, frame.data() + kFrameSize, rec.size());
  if (s.ok() && decl.memo) {
    Put32(memo_frame.data() + 1, counter);
    s = Cipher(secrets, Domain::kMemo, slot, counter, memo_frame.data() + kFrameSize, memo.size());
  }
  if (!s.ok()) return s;
  // The tag covers the enciphered bytes, so it has to follow both Cipher calls; a reader can then
  // check it before deciphering.
  RecordTag(slot, frame.data(), memo_frame, tag);
  return Status::OK();
}

// The writes of a record sealed into `slot`: its memo, its check, then its
// slot. The elements of `writes` are reused, their buffers with them, so a
// handle's additions allocate nothing once the first is done.
Status FileState::SealWrites(uint32_t slot, std::span<const uint8_t> rec, std::span<const uint8_t> memo,
                             std::vector<Write>& writes) {
  // The slot goes last and the check just before it. With a memo and a cipher n is 3: memo 0,
  // check 1, slot 2. With a cipher alone n is 2: check 0, slot 1.
  const size_t n = 1 + (decl.memo ? 1 : 0) + (crypt ? 1 : 0);
  writes.resize(n);
  Write& data = writes[n - 1];
  // Without a memo this element is the check or the slot itself, so it is touched only under
  // decl.memo.
  Write& memo_write = writes[0];
  data.file = kData;
  data.off = slot_off(slot);
  if (decl.memo) {
    memo_write.file = kMemo;
    memo_write.off = memo_off(slot);
  }
  uint8_t tag[8];
  std::vector<uint8_t> no_memo;
  Status s = SealRecord(slot, rec, memo, data.bytes, decl.memo ? memo_write.bytes : no_memo, tag);
  if (!s.ok()) return s;
  if (crypt) {
    Write& check = writes[n - 2];
    check.file = kTags;
    check.off = tag_off(slot);
    check.bytes.resize(kTagSize);
    // The entry starts with the counter from the slot's frame, followed by the 8-byte tag;
    // CheckTag compares both parts.
    std::memcpy(check.bytes.data(), data.bytes.data() + 1, 4);
    std::memcpy(check.bytes.data() + 4, tag, 8);
  }
  return s;
}

// Feeds Tag8 the slot number and the frame's counter, then the enciphered record and memo.
// Including the slot number ties the tag to the record's position. `frame` must have
// decl.record_size bytes after its header, and `memo_frame` is ignored when the declaration has no
// memo.
void FileState::RecordTag(uint32_t slot, const uint8_t* frame, std::span<const uint8_t> memo_frame,
                          uint8_t tag[8]) const {
  uint8_t pre[8];
  Put32(pre, slot);
  std::memcpy(pre + 4, frame + 1, 4);
  std::span<const uint8_t> memo_ct;
  if (decl.memo) memo_ct = memo_frame.subspan(kFrameSize);
  Tag8(secrets, {std::span<const uint8_t>(pre, 8), std::span<const uint8_t>(frame + kFrameSize, decl.record_size), memo_ct},
       tag);
}

std::vector<uint8_t> FileState::FreeFrame(uint32_t slot, size_t payload) const {
  std::vector<uint8_t> f(kFrameSize + payload, 0);
  f[0] = kSlotFree;
  // With a cipher everything after the state byte stays zero, which is what Classify demands of a
  // free slot.
  if (!crypt) Put32(f.data() + 1, FrameCrc(slot, kSlotFree, f.data() + kFrameSize, payload));
  return f;
}

// Checks a slot image (frame + record) read from disk, without the tag.
FileState::SlotState FileState::Classify(uint32_t slot, const uint8_t* img, size_t payload) const {
  const uint8_t* p = img + kFrameSize;
  if (img[0] == kSlotLive) {
    // Here live rests on the state byte alone; CheckTag has yet to vouch for the contents.
    if (crypt) return kLive;
    return Get32(img + 1) == FrameCrc(slot, kSlotLive, p, payload) ? kLive : kBad;
  }
  if (img[0] == kSlotFree) {
    if (crypt) {
      for (size_t i = 1; i < kFrameSize + payload; ++i)
        if (img[i]) return kBad;
      return kFree;
    }
    return Get32(img + 1) == FrameCrc(slot, kSlotFree, p, payload) ? kFree : kBad;
  }
  return kBad;
}

Status FileState::Damaged(uint64_t slot) const {
  return Status(kDamaged, "record " + std::to_string(slot) + " of " + Name(paths.data) + " is damaged");
}

// The returned status reports only a failed read. A short, non-live or mismatched memo gives OK
// with *ok false, which the caller turns into damage. With a cipher, the match is the counter
// shared with the record's frame in `img`; otherwise it is the memo's own checksum.
Status FileState::ReadMemoFrame(uint32_t slot, const uint8_t* img, std::vector<uint8_t>& memo_img, bool* ok) {
  memo_img.resize(kFrameSize + memo_size());
  size_t got = 0;
  Status s = io->ReadAt(memo_fd, memo_img.data(), memo_img.size(), memo_off(slot), &got, paths.memo);
  if (!s.ok()) return s;
  const uint8_t* m = memo_img.data();
  *ok = got == memo_img.size() && m[0] == kSlotLive &&
        (crypt ? std::memcmp(m + 1, img + 1, 4) == 0
               : Get32(m + 1) == FrameCrc(slot, kSlotLive, m + kFrameSize, memo_size()));
  return Status::OK();
}

// Recomputes the tag from the images as read, so it must run before they are deciphered in place.
// As in ReadMemoFrame, a mismatch or short entry is told through *ok, not the status.
Status FileState::CheckTag(uint32_t slot, const uint8_t* img, std::span<const uint8_t> memo_img, bool* ok) {
  uint8_t tag[8], entry[kTagSize];
  RecordTag(slot, img, memo_img, tag);
  size_t got = 0;
  Status s = io->ReadAt(check_fd, entry, kTagSize, tag_off(slot), &got, paths.tags);
  if (!s.ok()) return s;
  *ok = got == kTagSize && std::memcmp(entry, img + 1, 4) == 0 && CRYPTO_memcmp(entry + 4, tag, 8) == 0;
  return Status::OK();
}

// Judges the image already in read_img and reads nothing itself. A live slot gives OK, with *rec a
// view into that buffer and *memo empty; no tag is checked and nothing is deciphered here.
Status FileState::NotLive(uint64_t slot, std::span<const uint8_t>* rec, std::span<const uint8_t>* memo) const {
  const SlotState st = Classify(uint32_t(slot), read_img.data(), decl.record_size);
  if (st == kFree) return Status(kNoRecord, "record " + std::to_string(slot) + " was deleted");
  if (st == kBad) return Damaged(slot);
  *rec = std::span<const uint8_t>(read_img).subspan(kFrameSize);
  *memo = std::span<const uint8_t>();
  return Status::OK();
}

// The views returned point into read_img and read_memo_img, so they last only until those buffers
// are next used.
Status FileState::ReadSlotViewNow(uint64_t slot, std::span<const uint8_t>* rec, std::span<const uint8_t>* memo) {
  // Slots count from 0: with a slot_count of 10, slot 9 is the last. This also comes before the
  // casts to 32 bits below.
  if (slot >= slot_count) return Status(kNoRecord, "no record " + std::to_string(slot));
  const size_t rs = decl.record_size;
  std::vector<uint8_t>& img = read_img;
  img.resize(kFrameSize + rs);
  size_t got = 0;
  Status s = ReadData(slot_off(slot), img.data(), img.size(), &got);
  if (!s.ok()) return s;
  // The slot lies within slot_count, so a short read means damage, not a missing record.
  if (got != img.size()) return Damaged(slot);
  SlotState st = Classify(uint32_t(slot), img.data(), rs);
  if (st == kFree) return Status(kNoRecord, "record " + std::to_string(slot) + " was deleted");
  if (st == kBad) return Damaged(slot);
  bool ok = true;
  // The memo is read first because the tag covers its enciphered bytes too.
  if (decl.memo && !(s = ReadMemoFrame(uint32_t(slot), img.data(), read_memo_img, &ok)).ok()) return s;
  if (ok && crypt && !(s = CheckTag(uint32_t(slot), img.data(), read_memo_img, &ok)).ok()) return s;
  if (!ok) return Damaged(slot);
  if (crypt) {
    uint32_t counter = Get32(img.data() + 1);
    // The same call enciphers in SealRecord; repeating it with the stored counter restores the
    // plain bytes.
    s = Cipher(secrets, Domain::kRecord, uint32_t(slot), counter, img.data() + kFrameSize, rs);
    if (s.ok() && decl.memo) s = Cipher(secrets, Domain::kMemo, uint32_t(slot), counter, read_memo_img.data() + kFrameSize, memo_size());
    if (!s.ok()) return s;
  }
  *rec = std::span<const uint8_t>(img).subspan(kFrameSize);
  *memo = decl.memo ? std::span<const uint8_t>(read_memo_img).subspan(kFrameSize) : std::span<const uint8_t>();
  return Status::OK();
}

// Copies the views out, so the result outlives the next read. `memo` may be null, and is left
// unchanged when the declaration has no memo.
Status FileState::ReadSlot(uint64_t slot, std::vector<uint8_t>& rec, std::vector<uint8_t>* memo) {
  std::span<const uint8_t> r, m;
  Status s = ReadSlotView(slot, &r, &m);
  if (!s.ok()) return s;
  rec.assign(r.begin(), r.end());
  if (memo && decl.memo) memo->assign(m.begin(), m.end());
  return s;
}

}  // namespace kova::files

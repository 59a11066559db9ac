#include "util/util_streamlimit.h"

#include "util/util_strbuf.h"

vtr_CUtilStreamLimit::vtr_CUtilStreamLimit(vtr_CUtilStream* child, int64_t limit)
    : Child(child),
      Limit(limit < 0 ? 0 : limit),
      Drained(0),
      Valid(true),
      Buffer(vtr_CUtilOwnArray<unsigned char>::New(BufferSize)) {
  PutCur = PutEnd = Buffer.Get();
  // Taken last, so that a failing allocation leaves no reference behind.
  vtr_CUtilPtrBase::RefAddOf(Child);
  Drain();
}

vtr_CUtilStreamLimit::~vtr_CUtilStreamLimit() {
  // Best effort, as a destructor cannot report; callers who must know that
  // the bytes arrived call Flush or Close first.
  if (Valid && PutCur != Buffer.Get()) {
    try {
      Child->Write(int(PutCur - Buffer.Get()), Buffer.Get());
    } catch (const vtr_CUtilMsg&) {
    }
  }
  vtr_CUtilPtrBase::RefReleaseOf(Child);
}

int64_t vtr_CUtilStreamLimit::GetWritten() const noexcept { return Drained + (PutCur - Buffer.Get()); }

void vtr_CUtilStreamLimit::Drain() {
  int count = int(PutCur - Buffer.Get());
  // Counted as handed on before the write: a failing child must not see
  // the same bytes again from the destructor.
  PutCur = Buffer.Get();
  if (count > 0) {
    Drained += count;
    Child->Write(count, Buffer.Get());
  }
  const int64_t room = Limit - Drained;
  PutEnd = Buffer.Get() + (room < BufferSize ? int(room) : BufferSize);
}

void vtr_CUtilStreamLimit::Require() {
  if (!Valid) ErrorInvalid();
}

void vtr_CUtilStreamLimit::ErrorLimit() {
  // The bytes within the budget still reach the child: it holds the output
  // up to the write that was refused.
  int count = int(PutCur - Buffer.Get());
  Valid = false;
  PutCur = PutEnd = nullptr;
  if (count > 0) {
    Drained += count;
    Child->Write(count, Buffer.Get());
  }
  vtr_CUtilStrBuf limit;
  limit.AppendInt(Limit, 0, 0);
  throw vtr_UtilStreamErrorOf("util/stream/util_streamlimit.limit_reached",
                              "Stream \"[1]\": Output exceeds its limit of [2] bytes. ", Child->GetName(),
                              vtr_CUtilStr(limit));
}

vtr_CUtilStr vtr_CUtilStreamLimit::GetName() { return Child->GetName(); }

bool vtr_CUtilStreamLimit::IsValid() { return Valid && Child->IsValid(); }

void vtr_CUtilStreamLimit::Close() {
  if (Valid) {
    Valid = false;  // whatever happens below, the stream is done
    int count = int(PutCur - Buffer.Get());
    PutCur = PutEnd = nullptr;
    if (count > 0) {
      Drained += count;
      Child->Write(count, Buffer.Get());
    }
  }
  Child->Close();
}

void vtr_CUtilStreamLimit::Read(int count, unsigned char* dest) {
  Require();
  Drain();
  Child->Read(count, dest);
}

int vtr_CUtilStreamLimit::ReadPartial(int count, unsigned char* dest) {
  Require();
  Drain();
  return Child->ReadPartial(count, dest);
}

void vtr_CUtilStreamLimit::Write(int count, const unsigned char* src) { WritePartial(count, src); }

int vtr_CUtilStreamLimit::WritePartial(int count, const unsigned char* src) {
  Require();
  if (count <= 0) return 0;
  if (count > Limit - GetWritten()) ErrorLimit();
  if (count <= PutEnd - PutCur) {
    PutFitting(src, count);
    return count;
  }
  Drain();
  if (count >= BufferSize) {
    // Straight on: copying through the window would only cost time.
    Drained += count;
    Child->Write(count, src);
    Drain();
    return count;
  }
  PutFitting(src, count);  // fits: the budget allows count, the buffer is empty
  return count;
}

int64_t vtr_CUtilStreamLimit::GetPos() {
  Require();
  return Child->GetPos() + (PutCur - Buffer.Get());
}

void vtr_CUtilStreamLimit::SetPos(int64_t pos) {
  Require();
  Drain();
  Child->SetPos(pos);
}

int64_t vtr_CUtilStreamLimit::GetSize() {
  Require();
  Drain();
  return Child->GetSize();
}

void vtr_CUtilStreamLimit::Truncate() {
  Require();
  Drain();
  Child->Truncate();
}

int64_t vtr_CUtilStreamLimit::GetRest() {
  Require();
  Drain();
  return Child->GetRest();
}

bool vtr_CUtilStreamLimit::IsEnd() {
  Require();
  Drain();
  return Child->IsEnd();
}

void vtr_CUtilStreamLimit::Flush() {
  Require();
  Drain();
  Child->Flush();
}

void vtr_CUtilStreamLimit::ErrorInvalid() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streamlimit.invalid", "Stream \"[1]\" is invalid. ", Child->GetName(),
                              vtr_CUtilStr());
}

void vtr_CUtilStreamLimit::ErrorEndOfStream() { Child->ErrorEndOfStream(); }

void vtr_CUtilStreamLimit::ErrorSetPosOutOfRange() { Child->ErrorSetPosOutOfRange(); }

void vtr_CUtilStreamLimit::ErrorTruncate() { Child->ErrorTruncate(); }

// The checked stream over a child that fails: for every call a scenario
// makes on the child, that call fails (throws, turns the child invalid, or
// writes half a block and throws), and afterwards nothing leaks, nothing
// crashes, and the child, read back block by block, shows for every block
// its old contents, its new contents or a damaged block that is reported,
// never a silently wrong byte. The matrix of scenarios, failure points and
// outcomes is printed in the log.
#include "lib/stream/lib_stream_checked.h"
#include "support/counting_hooks.h"
#include "support/fault_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;
typedef vtr_CTestFaultStream::Fault Fault;

constexpr int32_t BlockSize = 8;
constexpr int32_t Payload = BlockSize - vtr_CLibStreamChecked::CheckSize;

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The child bytes a sound run writes for plain.
Bytes Packed(const Bytes& plain) {
  vtr_CUtilRef<vtr_CUtilStreamMem> child(new vtr_CUtilStreamMem());
  {
    vtr_CUtilRef<vtr_CLibStreamChecked> s(
        new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), child.Get(), BlockSize));
    if (!plain.empty()) s->Write(int(plain.size()), plain.data());
    s->Close();
  }
  const unsigned char* data = child->GetData();
  return Bytes(data, data + child->GetSize());
}

// One block as read back from a child: its plain payload, or damaged.
struct BlockView {
  bool Damaged;
  Bytes Plain;
};

// Splits a child into its blocks, as the format derives them from the
// child's size, and checks each with the library's block check.
std::vector<BlockView> BlocksOf(const Bytes& child) {
  std::vector<BlockView> blocks;
  const int64_t size = vtr_CLibStreamChecked::SizeOfChildSize(int64_t(child.size()), BlockSize);
  for (int64_t k = 0; k * Payload < size; ++k) {
    int32_t n = int32_t(std::min<int64_t>(Payload, size - k * Payload));
    Bytes block(child.begin() + k * BlockSize, child.begin() + k * BlockSize + n + vtr_CLibStreamChecked::CheckSize);
    bool sound = vtr_CLibStreamChecked::CheckBlock(k, n, block.data());
    blocks.push_back({!sound, Bytes(block.begin(), block.begin() + n)});
  }
  return blocks;
}

// A scenario: the child's contents before, and what is done through a
// checked stream over it.
struct Scenario {
  const char* Name;
  Bytes Before;
  std::function<void(vtr_CLibStreamChecked&)> Act;
};

std::vector<Scenario> Scenarios() {
  const Bytes old = Packed(Text("0123456789"));  // blocks "0123", "4567", "89"
  return {
      {"write", Bytes(),
       [](vtr_CLibStreamChecked& s) {
         Bytes b = Text("abcdefghij");
         s.Write(int(b.size()), b.data());
         s.Close();
       }},
      {"overwrite-middle", old,
       [](vtr_CLibStreamChecked& s) {
         Bytes b = Text("WXYZ");  // spans blocks 0 and 1
         s.SetPos(3);
         s.Write(int(b.size()), b.data());
         s.Close();
       }},
      {"grow-last", old,
       [](vtr_CLibStreamChecked& s) {
         Bytes b = Text("abc");  // the last block fills up, one more begins
         s.SetPos(10);
         s.Write(int(b.size()), b.data());
         s.Close();
       }},
      {"flush", old,
       [](vtr_CLibStreamChecked& s) {
         Bytes b = Text("xy");
         s.SetPos(5);
         s.Write(int(b.size()), b.data());
         s.Flush();  // the stream is then dropped without Close
       }},
      {"close", old,
       [](vtr_CLibStreamChecked& s) {
         Bytes b = Text("q");
         s.SetPos(9);
         s.Write(int(b.size()), b.data());
         s.Close();
       }},
  };
}

// The outcome of one failure point.
enum class Outcome { Old, New, Mixed, Damaged, Wrong };

char LetterOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Old: return 'o';
    case Outcome::New: return 'n';
    case Outcome::Mixed: return 'm';
    case Outcome::Damaged: return 'd';
    default: return 'X';
  }
}

// Compares the child after a fault with the states before and after a sound
// run. Every block must be sound and equal to its old or its new form, or
// damaged; in the damaged case, the library must report it when the block
// is loaded through a checked stream.
Outcome Judge(const Bytes& child, const Bytes& before, const Bytes& after, std::string& why) {
  const std::vector<BlockView> now = BlocksOf(child), old = BlocksOf(before), fresh = BlocksOf(after);
  bool anyOld = false, anyNew = false, anyDamaged = false;
  for (size_t k = 0; k < now.size(); ++k) {
    if (now[k].Damaged) {
      anyDamaged = true;
      continue;
    }
    const bool isOld = k < old.size() && !old[k].Damaged && old[k].Plain == now[k].Plain;
    const bool isNew = k < fresh.size() && fresh[k].Plain == now[k].Plain;
    if (!isOld && !isNew) {
      why = "block " + std::to_string(k) + " is sound but neither old nor new";
      return Outcome::Wrong;
    }
    if (isOld != isNew) (isOld ? anyOld : anyNew) = true;
  }
  // Reading the child through a checked stream: every damaged block must be
  // reported when it is reached, and what comes before it must read back as
  // the blocks show.
  vtr_CUtilRef<vtr_CUtilStreamMem> copy(new vtr_CUtilStreamMem(vtr_CUtilStr("copy"), child.data(), int64_t(child.size())));
  Bytes plain;
  for (const BlockView& b : now) {
    if (b.Damaged) break;
    plain.insert(plain.end(), b.Plain.begin(), b.Plain.end());
  }
  Bytes got(plain.size() + 1);
  int n = 0;
  bool reported = false;
  try {
    vtr_CUtilRef<vtr_CLibStreamChecked> s(
        new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), copy.Get(), BlockSize));
    n = s->ReadPartial(int(got.size()), got.data());
  } catch (const vtr_CLibStreamCheckedInvalid&) {
    reported = true;
  }
  if (anyDamaged != reported) {
    why = anyDamaged ? "a damaged block was not reported" : "a sound child was reported damaged";
    return Outcome::Wrong;
  }
  if (!reported && Bytes(got.begin(), got.begin() + n) != plain) {
    why = "the stream read back other bytes than its blocks hold";
    return Outcome::Wrong;
  }
  if (anyDamaged) return Outcome::Damaged;
  if (now.size() == old.size() && !anyNew && child.size() == before.size()) return Outcome::Old;
  if (now.size() == fresh.size() && !anyOld) return Outcome::New;
  return Outcome::Mixed;
}

const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::Throw: return "throw";
    case Fault::Invalid: return "invalid";
    default: return "partial";
  }
}

TEST(CheckedFault, EveryFailurePointLeavesOldNewOrReportedBlocks) {
  std::ostringstream matrix;
  matrix << "fault-injection matrix (block size " << BlockSize
         << "; one column per failing call; o old, n new, m mixed, d damaged block reported, X wrong)\n";
  for (const Scenario& scenario : Scenarios()) {
    // A sound run: how many calls the scenario makes, and the result.
    vtr_CUtilRef<vtr_CTestFaultStream> sound(new vtr_CTestFaultStream(scenario.Before));
    {
      vtr_CUtilRef<vtr_CLibStreamChecked> s(
          new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), sound.Get(), BlockSize));
      scenario.Act(*s);
    }
    const int calls = sound->GetCallCount();
    const Bytes after = sound->GetBytes();
    ASSERT_GT(calls, 0);

    for (Fault fault : {Fault::Throw, Fault::Invalid, Fault::Partial}) {
      std::string row;
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::string(scenario.Name) + " " + NameOf(fault) + " at call " + std::to_string(n));
        Bytes child;
        {
          vtr_TestCountingHooks hooks;
          {
            vtr_CUtilRef<vtr_CTestFaultStream> faulty(new vtr_CTestFaultStream(scenario.Before));
            faulty->FailAt(n, fault);
            try {
              vtr_CUtilRef<vtr_CLibStreamChecked> s(
                  new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), faulty.Get(), BlockSize));
              scenario.Act(*s);
            } catch (const vtr_CLibStreamCheckedInvalid& error) {
              // The stream's own fault after the child failed: it turned invalid.
              EXPECT_EQ(std::string("util/stream/util_checkedstream.invalud"), error.GetCode().GetCharsOrEmpty());
            } catch (const vtr_CUtilStreamError& error) {
              EXPECT_EQ(std::string(vtr_CTestFaultStream::FailCode()), error.GetCode().GetCharsOrEmpty());
            }
            // The failing call was made, exactly once.
            int failed = 0;
            for (const vtr_CTestFaultStream::Call& call : faulty->GetCalls()) failed += call.Failed;
            EXPECT_EQ(1, failed);
            child = faulty->GetBytes();
          }
          EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
        }
        std::string why;
        Outcome outcome = Judge(child, scenario.Before, after, why);
        EXPECT_NE(Outcome::Wrong, outcome) << why;
        row += LetterOf(outcome);
      }
      char head[64];
      std::snprintf(head, sizeof head, "%-17s %-8s ", scenario.Name, NameOf(fault));
      matrix << head << row << "\n";
    }
  }
  std::cout << matrix.str();
}

// Found by the matrix above: a child whose SetPos turned it invalid without
// moving used to receive the block anyway, at whatever place it stood, which
// overwrote a block the caller never touched. Now the stream turns invalid
// and writes nothing.
TEST(CheckedFault, SeekThatTurnsTheChildInvalidWritesNothing) {
  const Scenario overwrite = Scenarios()[1];
  vtr_CUtilRef<vtr_CTestFaultStream> sound(new vtr_CTestFaultStream(overwrite.Before));
  {
    vtr_CUtilRef<vtr_CLibStreamChecked> s(
        new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), sound.Get(), BlockSize));
    overwrite.Act(*s);
  }
  // The counted call that seeks before the first block is written back.
  int seek = 0, counted = 0;
  const std::vector<vtr_CTestFaultStream::Call>& calls = sound->GetCalls();
  for (size_t i = 0; i < calls.size() && seek == 0; ++i) {
    if (calls[i].Op == "IsValid" || calls[i].Op == "GetName") continue;
    ++counted;
    for (size_t j = i + 1; j < calls.size() && calls[i].Op == "SetPos"; ++j) {
      if (calls[j].Op == "IsValid") continue;
      if (calls[j].Op == "Write") seek = counted;
      break;
    }
  }
  ASSERT_GT(seek, 0);
  vtr_CUtilRef<vtr_CTestFaultStream> faulty(new vtr_CTestFaultStream(overwrite.Before));
  faulty->FailAt(seek, Fault::Invalid);
  vtr_CUtilRef<vtr_CLibStreamChecked> s(
      new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), faulty.Get(), BlockSize));
  EXPECT_THROW(overwrite.Act(*s), vtr_CLibStreamCheckedInvalid);
  EXPECT_FALSE(s->IsValid());
  EXPECT_EQ(overwrite.Before, faulty->GetBytes());
}

// The judge itself: a block that is sound but holds bytes that were never
// written is caught, and so is a damaged block the stream would not report.
TEST(CheckedFault, JudgeCatchesSilentlyWrongBlocks) {
  const Bytes before = Packed(Text("0123456789"));
  const Bytes after = Packed(Text("0123456789abc"));
  std::string why;
  EXPECT_EQ(Outcome::Old, Judge(before, before, after, why));
  EXPECT_EQ(Outcome::New, Judge(after, before, after, why));
  // A resealed block with other contents is sound, but wrong.
  EXPECT_EQ(Outcome::Wrong, Judge(Packed(Text("0123456789xyz")), before, after, why)) << why;
  Bytes flipped = after;
  flipped[9] ^= 0x10;  // a payload byte of block 1
  EXPECT_EQ(Outcome::Damaged, Judge(flipped, before, after, why));
}

}  // namespace

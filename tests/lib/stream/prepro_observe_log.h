// An observer of the preprocessor for tests: every event as a line of
// text, with every value it was given, in a log that others (a handler's
// reports) may join, so that the order of all of them shows.
#ifndef VTR_TESTS_PREPRO_OBSERVE_LOG_H
#define VTR_TESTS_PREPRO_OBSERVE_LOG_H

#include "lib/stream/lib_stream_prepro_observer.h"

#include <string>
#include <vector>

// Turns preprocessor callbacks into strings that a test can compare whole. Each handler formats
// its arguments through the two PreproTextOf overloads and appends exactly one line to the vector
// given to the constructor, so the order of the log is the order of the calls. The observer holds
// only a reference to that vector, which must therefore outlive it.
inline std::string PreproTextOf(const vtr_CUtilStr& s) { return s.GetCharsOrEmpty(); }
inline std::string PreproTextOf(const vtr_CUtilTextStreamPos& pos) { return pos.FormatStd().GetCharsOrEmpty(); }

class PreproLogObserver : public vtr_CLibStreamPreproObserver {
 public:
  explicit PreproLogObserver(std::vector<std::string>& log) : Log(log) {}
  void HandleIncludeBegin(const vtr_CUtilStr& location, const vtr_CUtilStr& name, bool opened,
                          const vtr_CUtilStr& sourceName) override {
    // The parentheses are needed because + binds tighter than ?:, and without them the text before
    // would become part of the condition. sourceName appears only for an opened file; otherwise
    // the line ends in "missing".
    Log.push_back("begin " + PreproTextOf(name) + " at " + PreproTextOf(location) + (opened ? " -> " + PreproTextOf(sourceName) : " missing"));
  }
  void HandleIncludeEnd(const vtr_CUtilStr& location, const vtr_CUtilStr& name) override {
    Log.push_back("end " + PreproTextOf(name) + " at " + PreproTextOf(location));
  }
  void HandleDefine(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                    const vtr_CLibStreamPreproMacro& macro) override {
    // The quotes keep an empty body visible, as ''.
    Log.push_back("define " + PreproTextOf(name) + " at " + PreproTextOf(pos) + " loc " + PreproTextOf(macro.Location) + " body '" +
                  PreproTextOf(macro.Content) + "'");
  }
  void HandleUndef(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                   const vtr_CLibStreamPreproMacro& macro) override {
    Log.push_back("undef " + PreproTextOf(name) + " at " + PreproTextOf(pos) + " loc " + PreproTextOf(macro.Location));
  }
  void HandleExpand(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                    const vtr_CLibStreamPreproMacro& macro, const vtr_CUtilStr* values, int valueCnt,
                    bool active) override {
    std::string line = "expand " + PreproTextOf(name) + " at " + PreproTextOf(pos) + " loc " + PreproTextOf(macro.Location) + " (";
    // With valueCnt 0 the array is not read and the line shows "()"; the values 1 and 2 show as
    // "(1,2)".
    for (int i = 0; i < valueCnt; ++i) line += (i > 0 ? "," : "") + PreproTextOf(values[i]);
    Log.push_back(line + ")" + (active ? "" : " inactive"));
  }
  void HandleSkip(const vtr_CUtilTextStreamPos& from, const vtr_CUtilTextStreamPos& to) override {
    Log.push_back("skip " + PreproTextOf(from) + " to " + PreproTextOf(to));
  }

 private:
  std::vector<std::string>& Log;
};

#endif

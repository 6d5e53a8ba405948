#include "tools/vlmquery/batch_summary.h"

#include <algorithm>

#include "tools/vlmquery/answer_fields.h"
#include "tools/vlmquery/json_text.h"

namespace vlmquery {
namespace {

// Why an input counts as failed, in the words of the summary.
std::string FailureReason(const QueryAnswer& answer) {
  if (!answer.ReadError.empty()) return "unreadable";
  const int32_t status = answer.Parm.Status;
  if (status == VLM_STATUS_NOT_IDENTIFIED && answer.BytesRead == 0) return "empty";
  if (status == VLM_STATUS_TRUNCATED) return "truncated (-1515)";
  const char* words = VlmStatusText(status);
  return std::string(words != nullptr ? words : "status") + " (" + std::to_string(status) + ")";
}

std::string Plural(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

using CountRows = std::vector<std::pair<size_t, std::string>>;

// Count and label, most common first, ties in the order of their labels.
template <typename Key>
CountRows SortedCounts(const std::map<Key, size_t>& counts, std::string (*label)(const Key&)) {
  CountRows rows;
  for (const auto& [key, count] : counts) rows.push_back({count, label(key)});
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  return rows;
}

// "  12 label", the counts right-aligned in one column of the given width.
void AppendCountLines(const CountRows& rows, size_t width, std::vector<std::string>* lines) {
  for (const auto& [count, text] : rows) {
    const std::string digits = std::to_string(count);
    lines->push_back("  " + std::string(width - digits.size(), ' ') + digits + " " + text);
  }
}

std::string TypeLabel(const uint32_t& code) { return TypeCharacters(code) + " (" + TypeName(code) + ")"; }

std::string ReasonLabel(const std::string& reason) { return reason; }

}  // namespace

void BatchSummary::Count(const QueryAnswer& answer) {
  if (answer.Identified) {
    ++identified_;
    ++perType_[answer.Parm.Head.biCompression];
  } else {
    ++failed_;
    if (!answer.ReadError.empty()) ++unreadable_;
    ++perReason_[FailureReason(answer)];
  }
}

std::vector<std::string> BatchSummary::Lines() const {
  std::vector<std::string> lines = {Plural(Inputs(), "file") + ": " + std::to_string(identified_) + " identified, " +
                                    std::to_string(failed_) + " failed"};
  const CountRows types = SortedCounts(perType_, TypeLabel), reasons = SortedCounts(perReason_, ReasonLabel);
  // Types and reasons share one column, as wide as the largest count.
  size_t width = 0;
  for (const CountRows* rows : {&types, &reasons})
    for (const auto& row : *rows) width = std::max(width, std::to_string(row.first).size());
  AppendCountLines(types, width, &lines);
  AppendCountLines(reasons, width, &lines);
  return lines;
}

ProgressLine::ProgressLine(Console* console, bool enabled, bool forced)
    : console_(console), enabled_(enabled || forced), start_(Clock::now()) {
  // A forced line is due at the first Update.
  nextUpdate_ = forced ? start_ : start_ + std::chrono::seconds(1);
}

void ProgressLine::Update(const BatchSummary& summary, const std::string& name) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now < nextUpdate_) return;
  nextUpdate_ = now + std::chrono::milliseconds(100);
  std::string line = "vlmquery: " + Plural(summary.Inputs(), "file");
  if (summary.Failed() != 0) line += ", " + std::to_string(summary.Failed()) + " failed";
  line += ": " + TerminalText(name);
  // Kept short enough for one line of a narrow console, cut between
  // characters.
  constexpr size_t kWidest = 79;
  if (line.size() > kWidest) {
    size_t cut = kWidest - 3;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut) + "...";
  }
  console_->Progress(line);
}

void ProgressLine::Finish() { console_->ClearProgress(); }

}  // namespace vlmquery

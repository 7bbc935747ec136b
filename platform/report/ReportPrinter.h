// Sends PDF files to CUPS through libcups (CUPS_SERVER honoured). The queue is found without
// regard to case; an empty name takes CUPS's default. The job's acceptance is checked: no
// default, an unknown queue or a refused job raise an error naming the queue and CUPS's reason.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fb::report {

struct PrintJob {
  std::string queue;            // empty: the default destination
  std::filesystem::path file;   // PDF
  std::string title;
  int copies = 1;
  int sides = 0;                // 0 one-sided, 1 long edge, 2 short edge
};

// The queue names CUPS announces.
std::vector<std::string> listPrinters();
// The queue a name selects (its spelling in CUPS); raises EKarstError when none.
std::string resolveQueue(const std::string& name);
// Submits the job; returns its id. Raises EKarstError (kind Impressao).
int printFile(const PrintJob& job);

}  // namespace fb::report

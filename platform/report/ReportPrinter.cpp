/*
 * Finds a CUPS queue and hands a PDF to it. A Dests object holds the destination list for the
 * length of one call, and resolveQueue turns the wanted name into CUPS's own spelling before
 * printFile submits under it. Failures in either leave through raise, as an EKarstError of kind
 * Impressao.
 */
#include "platform/report/ReportPrinter.h"

#include <cups/cups.h>

#include "common/Text.h"
#include "platform/server/KarstError.h"

namespace fb::report {

using fb::platform::EKarstError;

namespace {

struct Dests {
  cups_dest_t* list = nullptr;
  int count = 0;
  Dests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list); }
  ~Dests() { cupsFreeDests(count, list); }
};

[[noreturn]] void raise(const std::string& msg) { throw EKarstError(msg, EKarstError::Kind::Impressao); }

std::string cupsReason() {
  const char* r = cupsLastErrorString();
  return r && *r ? r : "motivo não informado pelo CUPS";
}

}  // namespace

// Destinations with an instance are saved option sets of a queue (queue/instance), so they are
// skipped here and in resolveQueue; otherwise a queue would show more than once.
std::vector<std::string> listPrinters() {
  Dests d;
  std::vector<std::string> out;
  for (int i = 0; i < d.count; ++i)
    if (!d.list[i].instance) out.push_back(d.list[i].name);
  return out;
}

std::string resolveQueue(const std::string& name) {
  Dests d;
  std::string wanted = fb::trim(name);
  if (wanted.empty()) {
    cups_dest_t* def = cupsGetDest(nullptr, nullptr, d.count, d.list);
    if (!def) {
      // The status tells a server that failed to answer from one that merely has no default.
      ipp_status_t st = cupsLastError();
      if (d.count == 0 && st > IPP_STATUS_OK_EVENTS_COMPLETE)
        raise("Impressora padrão não encontrada: o CUPS não respondeu (" + cupsReason() + ")");
      raise("Nenhuma impressora padrão definida no CUPS");
    }
    return def->name;
  }
  for (int i = 0; i < d.count; ++i)
    if (!d.list[i].instance && fb::iequals(d.list[i].name, wanted)) return d.list[i].name;
  std::string reason = d.count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE ? cupsReason()
                                                                                        : "fila inexistente no CUPS";
  raise("Impressora \"" + wanted + "\" não encontrada: " + reason);
}

int printFile(const PrintJob& job) {
  std::string queue = resolveQueue(job.queue);
  cups_option_t* options = nullptr;
  int n = 0;
  // cupsAddOption returns the new option count, which must go into the next call. Copies of 0 or
  // less are sent as 1.
  n = cupsAddOption("copies", std::to_string(job.copies < 1 ? 1 : job.copies).c_str(), n, &options);
  const char* sides = job.sides == 1 ? "two-sided-long-edge" : job.sides == 2 ? "two-sided-short-edge" : "one-sided";
  n = cupsAddOption("sides", sides, n, &options);
  int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), job.file.c_str(),
                          job.title.empty() ? "fiscobot" : job.title.c_str(), n, options);
  cupsFreeOptions(n, options);
  if (id <= 0) raise("A impressora \"" + queue + "\" recusou o trabalho: " + cupsReason());
  return id;
}

}  // namespace fb::report

// NF-e documents of a given number of items for the benchmarks, made from the test fixture
// (valid against the 4.00 schema; the signature holds placeholder values of the right form).
#pragma once

#include "common/Paths.h"
#include "common/Text.h"

#include <string>

inline std::string nfeWithItems(int items) {
  std::string base = fb::readFile(std::string(FISCO_SOURCE_DIR) + "/tests/engine/data/nfe_v4.00.xml");
  auto start = base.find("<det nItem=\"1\">");
  auto end = base.find("</det>") + 6;
  std::string det = base.substr(start, end - start);
  std::string all;
  for (int i = 1; i <= items; ++i) all += fb::replaceAll(det, "nItem=\"1\"", "nItem=\"" + std::to_string(i) + "\"");
  std::string doc = base.substr(0, start) + all + base.substr(end);
  doc = fb::replaceAll(doc, "<DigestValue></DigestValue>", "<DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue>");
  doc = fb::replaceAll(doc, "<SignatureValue></SignatureValue>", "<SignatureValue>AAAA</SignatureValue>");
  return fb::replaceAll(doc, "<X509Certificate></X509Certificate>", "<X509Certificate>AAAA</X509Certificate>");
}

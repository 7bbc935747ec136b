/*
 * Answers the registration of a CL-e lot cover. fillQuery gives the keys and CNPJ that a scenario
 * can match; answer then has retCadCLe check schema, sender and NF-e keys, in that order, and puts
 * the reply in the form the scenario asks for. The cover itself is not stored: the store only
 * supplies the sequence number that makes each new cover key differ.
 */
#include "tools/authority-sim/CleServices.h"

#include <map>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimStore.h"

namespace authsim {

namespace fs = std::filesystem;
using fb::xml::Node;

namespace {

constexpr const char* kNfeNsCLe = "http://www.portalfiscal.inf.br/nfe";
// The model written in the cover keys this stand-in makes (no fiscal document uses it).
constexpr const char* kModeloCLe = "96";
// A sender whose certificate names no CNPJ or CPF.
constexpr const char* kCertificadoInvalido = "280";

std::string motivoCLe(const std::string& cStat) {
  static const std::map<std::string, std::string> m = {
      {"129", "CL-e autorizada"},
      {"236", "Rejeição: Chave de Acesso de NF-e com dígito verificador inválido"},
      {"280", "Rejeição: Certificado Transmissor inválido"},
  };
  return motivoDe(m, cStat);
}

}  // namespace

// options and scenarios are kept as references, so both must outlive this object.
CleServices::CleServices(const SimOptions& options, Scenarios& scenarios, LogFn log)
    : options_(options), scenarios_(scenarios), log_(std::move(log)) {}

bool CleServices::serves(const std::string& root) { return root == "enviCLe"; }

FamilyService CleServices::service(const std::string& root) {
  if (!serves(root)) return {};
  return {"cle-cadastro", "cleCadastroLoteResponse", std::string(kNfeNsCLe) + "/wsdl/CleCadastro"};
}

void CleServices::fillQuery(const SimMessage& m, ScenarioQuery& q) const {
  for (Node k : children(m.doc.root(), "chvAcesso")) {
    std::string key = fb::trim(k.text());
    if (isDigits(key, 44)) q.chaves.push_back(key);
  }
  Node t = m.doc.root().childElement("transportador");
  q.cnpj = t ? at(t, {"CNPJ"}) : std::string();
}

// Only the outer form changes here: "cdata" and "escapado" are matched without regard to case, and
// any other value, or none, leaves plain XML.
std::string CleServices::answer(const SimMessage& m, const Scenario& sc, SimStore& store) {
  std::string ret = retCadCLe(m, sc, store);
  std::string forma = fb::lower(sc.valor("forma"));
  if (forma == "cdata") return "<![CDATA[" + ret + "]]>";
  if (forma == "escapado") return esc(ret);
  return ret;
}

std::string CleServices::retCadCLe(const SimMessage& m, const Scenario& sc, SimStore& store) {
  Node root = m.doc.root();
  // Any value but 1, an absent tpAmb included, is answered as 2. It is read before the schema
  // check because the 215 reply carries it too.
  std::string tpAmb = at(root, {"tpAmb"});
  if (tpAmb != "1") tpAmb = "2";
  auto ret = [&](const std::string& cStat, const std::string& xMotivo, const std::string& chave) {
    return "<retCadCLe xmlns=\"" + std::string(kNfeNsCLe) + "\" versao=\"1.00\">" + el("tpAmb", tpAmb) +
           el("verAplic", kVerAplic) + el("cStat", cStat) + el("xMotivo", xMotivo) +
           (chave.empty() ? std::string() : el("chvCLe", chave)) + el("dhRecbto", agora()) + "</retCadCLe>";
  };
  fs::path package = options_.cleSchemasDir;
  if (std::string err = schemaError(package, "enviCLe_v1.00.xsd", m.doc); !err.empty()) {
    log_("  esquema da CL-e: " + err);
    return ret("215", motivoCLe("215"), "");
  }
  if (m.transmissor.empty()) return ret(kCertificadoInvalido, motivoCLe(kCertificadoInvalido), "");
  // The first key with a wrong check digit ends the request. This comes before store.next, so a
  // refused cover uses up no number.
  for (Node k : children(root, "chvAcesso"))
    if (!keyDigitOk(k.text())) return ret("236", motivoCLe("236") + " [chave:" + k.text() + "]", "");
  // The scenario's code replaces 129 only after the checks, so it cannot hide a real refusal. With
  // another code the reply has no chvCLe.
  std::string cStat = sc.resultado.empty() ? "129" : sc.resultado;
  std::string xMotivo = !sc.motivo.empty() ? sc.motivo : motivoCLe(cStat);
  if (cStat != "129") return ret(cStat, xMotivo, "");
  // The cover's own key: state of origin, year and month, the sender, model, series 0, a
  // number of the stand-in's sequence, normal issue, a code, and the check digit.
  std::string cUF = fb::nfe::ObterCodigoUF(at(root, {"CLe", "cUFOrigem"}));
  // Taking three hours off UTC gives Brasília time: at 02:00 UTC on 1 May the key still says month
  // 04.
  std::string aamm = fb::formatDateTime("yymm", fb::DateTime::nowUtc().addSeconds(-3 * 3600));
  long long n = store.next("cle");
  // The parts make 2+4+14+2+3+9+1+8 = 43 digits. An 11-digit CPF gets three leading zeros. The
  // code is the number cut to its last 8 digits: 123456789 gives 23456789.
  std::string k = (cUF.size() == 2 ? cUF : "35") + aamm + fb::padLeft(m.transmissor, 14, '0') + kModeloCLe + "000" +
                  pad(n, 9) + "1" + pad(n % 100000000, 8);
  // The 44th digit is found by trying 0 to 9 until keyDigitOk accepts one, the same test the NF-e
  // keys went through.
  for (int d = 0; d <= 9; ++d)
    if (keyDigitOk(k + std::to_string(d))) return ret(cStat, xMotivo, k + std::to_string(d));
  return ret(cStat, xMotivo, "");
}

// Both files get the same sections and differ only in their leading comment line.
void CleServices::writeServersFiles(const std::string& baseUrl, const fs::path& serversDir) const {
  fs::create_directories(serversDir);
  std::string body;
  for (const char* uf : kUfs)
    body += "[" + std::string(uf) + "]\r\nCleCadastro=" + baseUrl + "/ws/" + uf + "/CleCadastro\r\n";
  fb::writeFileAtomic(serversDir / "cleServidoresHom.ini",
                      "; Servidores de CL-e do authority-sim (homologação), " + baseUrl + "\r\n" + body);
  fb::writeFileAtomic(serversDir / "cleServidoresProd.ini",
                      "; Servidores de CL-e do authority-sim (produção), " + baseUrl + "\r\n" + body);
}

}  // namespace authsim

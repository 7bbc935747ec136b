// The MDF-e component against the stand-in over TLS (request bodies kept), with what it reports:
// the log files, the recipient files, and the requests the stand-in received.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"
#include "tests/mdfe/MDFeComponenteTeste.h"
#include "tests/sim/MDFeRequests.h"

namespace mdfeteste {

namespace fs = std::filesystem;
namespace mr = mdferequests;
using namespace fb::mdfe;

// A quotation mark, an apostrophe and the text the old recipient builder used as a stand-in.
inline constexpr const char* kInfCpl = "Carga \"fragil\" d'agua $quot; e $apos; manter";

struct TLog {
  std::string sufixo, id, arquivo;
};

class ComSimulador : public Componente {
 protected:
  void SetUp() override {
    Componente::SetUp();
    authsim::SimOptions o;
    o.logBodies = true;
    IniciarSimulador(o);
    mdfeteste::Configurar(mdfe, *sim, programa);
    mdfe.OnLog = [this](const std::string& s, const std::string& id, const std::string& f) { logs.push_back({s, id, f}); };
    mdfe.OnXmlDestinatario = [this](const std::string& f, const std::string& x, TTipoXMLDestinatario t) {
      destinatarios.push_back({f, x});
      tipos.push_back(t);
    };
  }
  mr::Manifesto Manifesto(long long nMDF, const std::string& tpEmis = "1") {
    mr::Manifesto m;
    m.cnpj = testpki::kCnpjEmpresa;
    m.nMDF = nMDF;
    m.tpEmis = tpEmis;
    m.infCpl = kInfCpl;
    return m;
  }
  void Cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }
  std::string Url(const std::string& servico) {
    return fb::IniFile(sim->serversDir() / "mdfeServidoresHom.ini").readString("SP", servico);
  }
  std::string Destino(const std::string& nome) { return p("XMLDestinatario/" + nome); }
  // The request bodies the stand-in received, by service ("mdfe-envio", "mdfe-recibo").
  std::vector<std::pair<std::string, std::string>> Pedidos() {
    std::vector<std::pair<std::string, std::string>> r;
    const fs::path pasta = tmp.path() / "sim" / "log";
    if (!fs::exists(pasta)) return r;
    std::vector<fs::path> arquivos;
    for (const auto& e : fs::directory_iterator(pasta))
      if (fb::endsWith(e.path().filename().string(), "-pedido.xml")) arquivos.push_back(e.path());
    std::sort(arquivos.begin(), arquivos.end());
    for (const auto& f : arquivos) {
      const std::string n = f.filename().string();
      const std::string servico = n.substr(20, n.size() - 20 - 11);
      r.emplace_back(servico, fb::readFile(f));
    }
    return r;
  }
  // A manifest signed, sent and authorised at once; its key, and its protocol in *nProt.
  std::string Autorizar(long long nMDF, std::string* nProt = nullptr) {
    const auto man = Manifesto(nMDF);
    const std::string recibo = ExtrairValorTag("nRec", mdfe.EnviarMDFe(std::to_string(nMDF), mdfe.AssinarMDFe(mr::mdfe(man))));
    const std::string r = mdfe.ConsultarReciboMDFe(recibo);
    EXPECT_NE(r.find("<cStat>100</cStat>"), std::string::npos) << r;
    if (nProt) *nProt = ExtrairValorTag("nProt", r);
    return mr::accessKey(man);
  }
  std::string Entre(const std::string& t, const std::string& a, const std::string& b) {
    const auto i = t.find(a);
    if (i == std::string::npos) return {};
    const auto j = t.find(b, i);
    return j == std::string::npos ? std::string() : t.substr(i, j + b.size() - i);
  }

  TqbkMDFe mdfe;
  std::vector<TLog> logs;
  std::vector<std::pair<std::string, std::string>> destinatarios;
  std::vector<TTipoXMLDestinatario> tipos;
};


}  // namespace mdfeteste

// The ABRASF 1.x SOAP commands of a test collection, with the set's installed templates, against
// the stand-in's 1.00 services: the fixture starts the stand-in with the base's cities, installs
// the set's files (the test collections' templates copied from the set's), points a component at
// a city of the test collection and sends signed lots.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeComponenteSimTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/NFSeRequests.h"

namespace nfseabrasfsim {

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nr = nfserequests;

using Valores = std::vector<std::string>;

// The test collections of the ABRASF 1.x fixtures start from the "ABRASF" collection's table.
inline TqbkLinhasColecao linhas() { return LinhasAbrasf(); }

class Componente : public TqbkNFSe {};

class NFSeAbrasfSoapSim : public nfsesim::ComponenteSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] {
      RegistrarColecoesNFSe();
      CollectionFactory().RegistrarColecao("TesteAbrasfSim", ColecaoPorLinhas(&linhas));
    });
    iniciar({"ABRASF"}, "",
            {{"TESTEABRASFSIM", "SIMABRASFSP"},
             {"TESTESEMESQUEMA", "SIMABRASFSEMESQUEMA"},
             {"FORTALEZA", "SIMABRASFSP"},
             {"TESTESEMID", "SIMABRASFSP"},
             {"TESTEPROVEDOR", "SIMABRASFSP"}},
            "[LOCAIS]\nTESTEABRASFSIM=9999901\nTESTESEMESQUEMA=9999931\nFORTALEZA=2304400\nTESTESEMID=9999941\n"
            "TESTEPROVEDOR=9999951\n[TESTEPROVEDOR]\nCollectionName=TesteProvedorSim\n"
            "[TESTEABRASFSIM]\nCollectionName=TesteAbrasfSim\n[TESTESEMESQUEMA]\nCollectionName=TesteAbrasfSim\n"
            "[FORTALEZA]\nCollectionName=TesteAbrasfSim\n"
            "[TESTESEMID]\nCollectionName=TesteAbrasfSim\nUsarIdCancelamento=0\nGerarAssinaturaXml=0\n");
    fs::copy(home / "NFS/Templates/ABRASF", home / "NFS/Templates/TesteAbrasfSim");
    fs::copy(home / "NFS/Templates/ABRASF", home / "NFS/Templates/TesteProvedorSim");
    apontar(c);
    c.SetCidade("TESTEABRASFSIM");
  }

  // An installed template of the set without its line breaks, filled.
  std::string preencher(const std::string& nome, const Valores& valores) {
    const std::string t = TqbkCustomNFSe::RemoverQuebrasDeLinha(fb::readFile(home / "NFS/Templates/ABRASF" / nome));
    return TqbkCustomNFSe::PreencherTemplateArgs(t, nome, valores);
  }
  std::string envelope(const std::string& mensagem) { return preencher("envelope_soap.xml", {mensagem}); }

  // A lot of the RPS given, built and signed with the set's templates, as "RecepcionarLoteRps.xml"
  // carries it. `quantidade` < 0: the real count.
  std::string lote(const std::string& numero, const std::vector<long long>& numeros, int quantidade = -1,
                   const std::string& semElemento = "", const std::string& discriminacao = "SERVICO DE TESTE") {
    std::string lista = "<ListaRps xmlns=\"" + nr::NS1 + "\">";
    for (long long n : numeros) {
      nr::Rps r;
      r.prestador = testpki::kCnpjEmpresa;
      r.numero = n;
      r.discriminacao = discriminacao;
      lista += nr::rps1(r);
    }
    lista += "</ListaRps>";
    if (!semElemento.empty()) lista = fb::replaceAll(lista, semElemento, "");
    const std::string preparada = c.AssinarListaRps(lista);
    const std::string assinatura = TqbkCustomNFSe::RemoverQuebrasDeLinha(
        TqbkCustomNFSe::PreencherTemplate(c.GetSignatureInfo(), "signature_info.xml", "Ass_L1", "#L1"));
    std::string l = preencher("EnviarLoteRpsEnvio.xml",
                              {"Id", numero, testpki::kCnpjEmpresa, nr::kIm,
                               std::to_string(quantidade < 0 ? static_cast<int>(numeros.size()) : quantidade), preparada,
                               assinatura});
    c.ValidarAssinaturaPorId(l, "Ass_L1");
    return preencher("RecepcionarLoteRps.xml", {l});
  }
  std::string enviar(const std::string& xml) {
    c.ObterComando("EnviarLoteRPS")->Parametros().SetValue("XML", xml);
    return c.ExecutarComando("EnviarLoteRPS");
  }
  std::string executar(const std::string& alias, const std::vector<std::pair<std::string, std::string>>& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  static std::string erroEsquema(const std::string& envelope) {
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "nfse/ABRASF/1.00/nfse.xsd");
    auto erros = esquema->validate(fb::xml::Document::parse(fb::engine::ExtrairCorpoSoap(envelope)));
    return erros.empty() ? std::string() : erros.front().message;
  }
  std::string chave(long long numero) {
    return fb::engine::ChavePonteiroRps(testpki::kCnpjEmpresa, std::to_string(numero), "A", "1") + ".txt";
  }

  Componente c;
};

}  // namespace nfseabrasfsim

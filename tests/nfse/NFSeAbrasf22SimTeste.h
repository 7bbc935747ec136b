// The ABRASF 2.x commands against the stand-in's 2.01 and 2.02 services: the fixture starts the
// stand-in with the cities of both 2.x bases, installs the NFS-e files with the schemas linked and
// points a component at it; besides the bodies it reads back the path and action of each request.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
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

namespace nfseabrasf22sim {

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nr = nfserequests;

using Valores = std::vector<std::string>;
using Parametros = std::vector<std::pair<std::string, std::string>>;

class Componente : public TqbkNFSe {};

class NFSeAbrasf22Sim : public nfsesim::ComponenteSim {
 protected:
  // The test's cities: name -> the stand-in's city serving it; their sections of the city file.
  virtual std::vector<std::pair<std::string, std::string>> cidadesServidores() = 0;
  virtual std::string locais() = 0;

  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciar({"ABRASF22", "Abrasf21"}, FISCO_SCHEMAS_DIR, cidadesServidores(), locais());
    apontar(c);
  }

  // An installed template of a collection without its line breaks, filled.
  std::string preencher(const std::string& colecao, const std::string& nome, const Valores& valores) {
    fs::path arquivo = home / "NFS/Templates" / colecao / nome;
    if (!fs::exists(arquivo)) arquivo = home / "NFS/Templates/ABRASF22" / nome;
    const std::string t = TqbkCustomNFSe::RemoverQuebrasDeLinha(fb::readFile(arquivo));
    return TqbkCustomNFSe::PreencherTemplateArgs(t, nome, valores);
  }
  std::string envelope(const std::string& mensagem) {
    return preencher("ABRASF22", "envelope_soap.xml", {mensagem});
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    // Every parameter of an earlier run cleared first.
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

  // The stand-in's log line of the last request ("POST <path> action=<action> mensagem=...").
  std::string ultimaRequisicao() {
    const auto linhas = fb::split(fb::trim(fb::readFile(tmp / "sim" / "log" / "requisicoes.log")), '\n');
    for (auto it = linhas.rbegin(); it != linhas.rend(); ++it)
      if (it->find(" POST /nfse/") != std::string::npos) return *it;
    return {};
  }
  // The message a request carries in nfseDadosMsg.
  static std::string mensagem(const std::string& requisicao) {
    const std::string abre = "<nfseDadosMsg><![CDATA[", fecha = "]]></nfseDadosMsg>";
    const auto a = requisicao.find(abre), b = requisicao.rfind(fecha);
    if (a == std::string::npos || b == std::string::npos) return {};
    return requisicao.substr(a + abre.size(), b - a - abre.size());
  }
  // The first schema error of the message against a 2.x package ("2.02" or "2.01").
  static std::string erroEsquema(const std::string& mensagemXml, const std::string& versao = "2.02") {
    const std::string xsd = versao == "2.01" ? "nfse/ABRASF/2.01/nfse v201.xsd" : "nfse/ABRASF/2.02/nfse v202.xsd";
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / xsd);
    auto erros = esquema->validate(fb::xml::Document::parse(mensagemXml));
    return erros.empty() ? std::string() : erros.front().message;
  }
  static std::string chave(const std::string& documento, long long numero, const std::string& serie = "A") {
    return fb::engine::ChavePonteiroRps(documento, std::to_string(numero), serie, "1") + ".txt";
  }

  // A 2.x lot of the test company's RPS, unsigned.
  static std::string lote(const std::string& raiz, const std::string& versao, const std::string& numeroLote,
                          const std::vector<long long>& numeros, const std::string& ibge) {
    std::string lista;
    for (long long n : numeros) lista += nr::rps2(rps(n), ibge, versao);
    return nr::lote2(raiz, versao, testpki::kCnpjEmpresa, numeroLote, lista, static_cast<int>(numeros.size()));
  }
  static nr::Rps rps(long long numero, const std::string& prestador = testpki::kCnpjEmpresa) {
    nr::Rps r;
    r.prestador = prestador;
    r.numero = numero;
    r.discriminacao = "SERVICO DE TESTE";
    return r;
  }

  Componente c;
};

}  // namespace nfseabrasf22sim

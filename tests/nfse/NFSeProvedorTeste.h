// The fixture of a municipal provider's end-to-end tests: the provider's folder of the kit
// (tests/nfse/provedores/<collection>/, see NFSeBaseTeste.h) and the bases it names, the stand-in
// started with their cities and canned replies, a home with the NFS-e files installed and the
// shared schema folder linked, the city file and the servers files of their "cidade.ini", the
// clock fixed, and a component and a proxy pointed at the provider's test city.
//
// Cities: the stand-in's cities of a provider are "SIM<KEY>" (its "simulador.ini"), its test
// cities "TESTE<KEY>" (its "cidade.ini", each mapped to the stand-in city whose addresses it uses).
//
// Besides the golden files (golden), the fixture runs the provider's sending commands through the
// failures every municipal service shows (CenariosPadrao) and checks that no secret of a run is
// left in a log, a pointer file or a message (SemSegredos).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeComponenteSimTeste.h"
#include "tools/authority-sim/NfseServices.h"
#include "tools/authority-sim/PublishedSchemas.h"

namespace nfseprovedor {

using namespace fb::nfse;
namespace fs = std::filesystem;

class Componente : public TqbkNFSe {};

// A command's parameters, by name, in the order they are set.
using Parametros = std::vector<std::pair<std::string, std::string>>;

// What the first element of the local name aElemento in a request's body holds: its first child
// element, or its text (trimmed) when it has none; empty when the body has no such element.
inline std::string ConteudoDoElemento(const std::string& aCorpo, const std::string& aElemento) {
  const fb::xml::Document doc = fb::xml::Document::parse(aCorpo);
  const std::function<fb::xml::Node(fb::xml::Node)> achar = [&](fb::xml::Node n) -> fb::xml::Node {
    if (n.localName() == aElemento) return n;
    for (const fb::xml::Node& f : n.childElements())
      if (fb::xml::Node d = achar(f)) return d;
    return {};
  };
  const fb::xml::Node d = achar(doc.root());
  if (!d) return {};
  const auto filhos = d.childElements();
  return filhos.empty() ? fb::trim(d.text()) : filhos.front().xml();
}

// The first complaint of the schema aXsd (relative to the schema folder) about the document;
// empty when it has none.
inline std::string ErroEsquema(const fb::xml::Document& aDoc, const std::string& aXsd) {
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / aXsd);
  const auto erros = esquema->validate(aDoc);
  return erros.empty() ? std::string() : erros.front().message;
}

// What the cities published, as the stand-in reads it: the schema folder, a repaired copy standing
// for a file that does not compile as published.
inline authsim::PublishedSchemas Publicados() {
  return authsim::PublishedSchemas(FISCO_SCHEMAS_DIR,
                                   authsim::publishedRepairsDir(fs::path(FISCO_SOURCE_DIR) / "tools/authority-sim/nfse"));
}

// The first complaint of what a city published about a message: the file among aCaminhos (files or
// folders relative to the schema folder, as a stand-in city's SimPublicado names them) that
// declares the message's root, a repaired copy standing for a file that does not compile as
// published; empty when it has none.
inline std::string ErroPublicado(const fb::xml::Document& aDoc, const std::vector<std::string>& aCaminhos) {
  return Publicados().firstError(aCaminhos, aDoc);
}

// The failures every municipal service shows, run by CenariosPadrao.
enum class Cenario {
  FalhaSoap,  // a SOAP fault: the run returns it, holding "</faultstring>"
  Http500,    // HTTP 500 with an HTML page: EqbkNFSeComunicationServerErrorException
  Atraso,     // an answer later than the shortened time-out: the same exception
  NaoXml      // a reply that is no XML: returned, or a family exception
};

struct OpcoesCenarios {
  // The SOAP command (a TqbkSOAPItem) whose send the time-out row shortens with SetTimeOutEnvio;
  // empty: the component's TimeOut is shortened for that row instead.
  std::string alias;
  // The scenario section the rows are written to; "padrao" reaches every request of the
  // stand-in, "servico:<name>" or "cidade:<key>" one operation or one city.
  std::string secao = "padrao";
  // Rows a provider's Parts turn into an answer (an error element, "-1;"): the check of the run's
  // result there instead of the row's (the run must then return).
  std::map<Cenario, std::function<void(const std::string&)>> substituidos = {};
  // Rows that do not apply to the provider's transport (a SOAP fault on a REST route): not run.
  std::set<Cenario> ignorados = {};
  // The shortened time-out and the stand-in's delay past it.
  int timeOutMs = 300;
  int atrasoMs = 2000;
};

class ProvedorSim : public nfsesim::ComponenteSim {
 protected:
  // Starts the stand-in with the cities and canned replies of `pastas` (the provider's folder
  // first, then the bases it needs), fills the home and points the component at `cidade` and the
  // proxy at the component. The clock reads `relogio` until the test ends.
  void iniciarProvedor(const std::vector<std::string>& pastas, const std::string& cidade) {
    pasta = pastas.front();
    cidades = nfsebase::LerCidades(pastas);
    iniciar(pastas, FISCO_SCHEMAS_DIR, cidades.simulador, cidades.locais);
    fixarRelogio(relogio);
    apontar(c);
    c.SetCidade(cidade);
    proxy.SetComponenteNFSe(&c);
  }
  // Sets (or, blank, removes) a key of the city's section in the servers file of an environment
  // (each environment's file names its own addresses and service namespace) and reloads the city.
  void chaveServidores(TAmbienteKind ambiente, const std::string& cidade, const std::string& chave,
                       const std::string& valor) {
    fb::IniFile ini(home / (ambiente == akProducao ? "nfseServidoresProd.ini" : "nfseServidoresHom.ini"));
    if (valor.empty()) ini.deleteKey(cidade, chave);
    else ini.writeString(cidade, chave, valor);
    ini.save();
    c.CarregarConfiguracoesCidade();
  }
  void fixarRelogio(const fb::DateTime& quando) {
    relogio = quando;
    const auto instante = fb::localTimePoint(quando);
    fb::setClockSource([instante] { return instante; });
  }
  void TearDown() override {
    proxy.SetComponenteNFSe(nullptr);
    nfsesim::ComponenteSim::TearDown();
  }

  // Runs the command of the alias with these parameters set (the others as they were).
  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }
  // The request the SOAP command of the alias builds, not sent.
  std::string montar(const std::string& alias, const Parametros& parametros) {
    auto* cmd = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(alias));
    EXPECT_NE(cmd, nullptr) << alias;
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return cmd->MontarXMLEnvio(&c);
  }

  // The provider folder's golden file, compared with the text normalised (the elements named
  // blanked too, the run's values as "{{NAME}}" of `valores`); FISCO_GRAVAR_GOLDEN=1 rewrites it.
  void golden(const std::string& relativo, const std::string& texto, const std::vector<std::string>& elementos = {}) {
    nfsebase::CompararGolden(nfsebase::Pasta(pasta) / relativo, nfsebase::Normalizar(texto, elementos), valores);
  }

  // Runs f; the message of the family exception it raised (kept for SemSegredos), empty when it
  // raised none. Another exception fails the test.
  std::string capturar(const std::function<void()>& f) {
    try {
      f();
    } catch (const fb::engine::EqbkException& e) {
      mensagens.push_back(e.what());
      return e.what();
    } catch (const std::exception& e) {
      mensagens.push_back(e.what());
      ADD_FAILURE() << "exceção fora da família NFS-e: " << e.what();
      return e.what();
    }
    return {};
  }

  // The pointer files in the component's pointer folder.
  std::set<std::string> arquivosPonteiro() {
    std::set<std::string> r;
    std::error_code ec;
    const fs::path pasta = fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual());
    for (const auto& e : fs::directory_iterator(pasta, ec)) r.insert(e.path().filename().string());
    return r;
  }

  // The rows of Cenario, each with its scenario written to the section of `o` and taken away
  // afterwards (the scenario file as it was): `executar` runs one sending command of the provider
  // and returns its result. No row leaves a pointer file; the failing rows leave the request log
  // of the run and raise EqbkNFSeComunicationServerErrorException.
  void CenariosPadrao(const std::function<std::string()>& executar, const OpcoesCenarios& o = {}) {
    const fs::path arquivo = sim->scenarioFile();
    const std::string antes = fs::exists(arquivo) ? fb::readFile(arquivo) : std::string();
    struct Linha {
      Cenario cenario;
      const char* nome;
      std::string chaves;
    };
    const Linha linhas[] = {
        {Cenario::FalhaSoap, "falha SOAP", "falha=soap\n"},
        {Cenario::Http500, "HTTP 500 com página HTML", "http=500\n"},
        {Cenario::Atraso, "resposta depois do time-out", "atraso=" + std::to_string(o.atrasoMs) + "\n"},
        {Cenario::NaoXml, "resposta que não é XML", "mensagem=COMUNS/nao-xml.txt\nresposta=corpo\n"},
    };
    for (const auto& l : linhas) {
      if (o.ignorados.count(l.cenario)) continue;
      SCOPED_TRACE(l.nome);
      cenario(antes + "\n[" + o.secao + "]\n" + l.chaves);
      const std::set<std::string> ponteirosAntes = arquivosPonteiro();
      const unsigned long long logsAntes = c.GetLogsGravados();
      TqbkSOAPItem* comando = nullptr;
      const int timeOutComponente = c.GetTimeOut();
      if (l.cenario == Cenario::Atraso) {
        if (!o.alias.empty()) {
          comando = dynamic_cast<TqbkSOAPItem*>(c.ObterComando(o.alias));
          EXPECT_NE(comando, nullptr) << o.alias << " não é um comando SOAP";
          if (comando) comando->SetTimeOutEnvio(o.timeOutMs);
        } else {
          c.SetTimeOut(o.timeOutMs);
        }
      }
      std::optional<std::string> resultado;
      bool comunicacao = false;
      std::string mensagem;
      const std::size_t recebidasAntes = requisicoes().size();
      try {
        resultado = executar();
      } catch (const EqbkNFSeComunicationServerErrorException& e) {
        comunicacao = true;
        mensagem = e.what();
      } catch (const fb::engine::EqbkException& e) {
        mensagem = e.what();
      } catch (const std::exception& e) {
        mensagem = std::string("fora da família NFS-e: ") + e.what();
      }
      // A client that gave up waiting may have done so before the stand-in even read its request
      // (a loaded machine): the row ends once that request is listed, so that it never turns up
      // among the requests of what the test does next.
      if (l.cenario == Cenario::Atraso) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.atrasoMs + 120000);
        while (requisicoes().size() == recebidasAntes && std::chrono::steady_clock::now() < limite)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!mensagem.empty()) mensagens.push_back(mensagem);
      if (comando) comando->SetTimeOutEnvio(std::nullopt);
      c.SetTimeOut(timeOutComponente);
      cenario(antes);

      EXPECT_EQ(arquivosPonteiro(), ponteirosAntes) << "no pointer file";
      if (auto s = o.substituidos.find(l.cenario); s != o.substituidos.end()) {
        EXPECT_TRUE(resultado.has_value()) << mensagem;
        if (resultado) s->second(*resultado);
        continue;
      }
      switch (l.cenario) {
        case Cenario::FalhaSoap:
          EXPECT_TRUE(resultado.has_value()) << mensagem;
          if (resultado) {
            EXPECT_NE(resultado->find("</faultstring>"), std::string::npos) << *resultado;
          }
          break;
        case Cenario::Http500:
        case Cenario::Atraso:
          EXPECT_TRUE(comunicacao) << (resultado ? "retornou: " + *resultado : mensagem);
          EXPECT_TRUE(fb::startsWith(mensagem, "Ocorreu um erro durante a comunicação com o servidor: ")) << mensagem;
          EXPECT_GT(c.GetLogsGravados(), logsAntes) << "the request log is written";
          EXPECT_TRUE(fs::exists(c.GetUltimoLogEnvio())) << c.GetUltimoLogEnvio();
          break;
        case Cenario::NaoXml:
          EXPECT_FALSE(fb::startsWith(mensagem, "fora da família")) << mensagem;
          break;
      }
    }
  }

  // No file under the home's Log/, Ponteiros/ and LogErro/ and no message caught (capturar,
  // CenariosPadrao) holds one of the secrets (certificate password, provider password, token);
  // each of `enviados` is in a request the stand-in received (body, form field or part), so the
  // secret did go to the peer.
  void SemSegredos(const std::vector<std::string>& segredos, const std::vector<std::string>& enviados) {
    for (const char* p : {"Log", "Ponteiros", "LogErro"}) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(home / p, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string texto = fb::readFile(e.path());
        for (const auto& s : segredos) {
          if (!s.empty()) {
            EXPECT_EQ(texto.find(s), std::string::npos) << e.path() << " holds a secret";
          }
        }
      }
    }
    for (const auto& m : mensagens) {
      for (const auto& s : segredos) {
        if (!s.empty()) {
          EXPECT_EQ(m.find(s), std::string::npos) << "message holds a secret: " << m;
        }
      }
    }
    const auto recebidas = requisicoes();
    for (const auto& s : enviados) {
      const bool achado = std::any_of(recebidas.begin(), recebidas.end(), [&](const authsim::NfseRequisicao& r) {
        if (r.corpo.find(s) != std::string::npos) return true;
        for (const auto& [k, v] : r.campos)
          if (v.find(s) != std::string::npos) return true;
        for (const auto& p : r.partes)
          if (p.conteudo.find(s) != std::string::npos) return true;
        return false;
      });
      EXPECT_TRUE(achado) << "the stand-in received no request holding a value that was sent";
    }
  }

  Componente c;
  TqbkProxyNFSe proxy;
  // The provider's folder (the first of iniciarProvedor's) and the cities of its folders.
  std::string pasta;
  nfsebase::Cidades cidades;
  // The run's values the golden files name as "{{NAME}}".
  std::map<std::string, std::string> valores;
  // Every family message caught by capturar and CenariosPadrao.
  std::vector<std::string> mensagens;
  // The clock of the test: a fixed instant, so that dates in requests and logs repeat.
  fb::DateTime relogio{2025, 3, 14, 10, 30, 0, 0};
};

}  // namespace nfseprovedor

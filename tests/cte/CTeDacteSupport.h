// What the DACTE tests share: processed CT-e built the robot's way (the document dataset, signed
// through the outside-server layer, sent by the CT-e component to the authorities' stand-in and
// taken from the taker's file its authorisation leaves), the DACTE object wired to an outside
// server whose report operations are recorded, and the golden files.
#pragma once

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeDacte.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/KarstX.h"
#include "platform/server/PlatformSettings.h"
#include "tests/cte/CTeComponenteConfig.h"
#include "tests/cte/CTeRoteiro.h"
#include "tests/platform/TestPki.h"
#include "tests/report/RenderizadorGravador.h"
#include "tests/sim/IniciarSimulador.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dactetest {

using namespace ctetest;

inline const std::string kNs = "http://www.portalfiscal.inf.br/cte";

// What the outside server hands over to the print engine.
using printtest::RenderizadorGravador;

// The text between the first "<tag" and its "</tag>".
inline std::string trecho(const std::string& xml, const std::string& tag) {
  auto a = xml.find("<" + tag);
  auto b = xml.find("</" + tag + ">", a);
  if (a == std::string::npos || b == std::string::npos) return {};
  return xml.substr(a, b + tag.size() + 3 - a);
}

// Every signed CTe of a batch made by the document dataset.
inline std::vector<std::string> ctesAssinados(const Roteiro& r, int quantos = 1) {
  auto d = casa().abrir();
  for (int i = 0; i < quantos; ++i) aplicar(*d, r);
  const std::string lote = assinar(gerar(*d));
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = lote.find("<CTe>", pos)) != std::string::npos) {
    auto fim = lote.find("</CTe>", pos) + 6;
    out.push_back(lote.substr(pos, fim - pos));
    pos = fim;
  }
  return out;
}

// The authorities' stand-in and the CT-e component that sends it the tests' CT-e, made for each
// test in a folder of their own (see autoridade()). The component works under the stand-in's
// platform settings (home, trusted CA), put in place for each authorisation and taken back
// afterwards.
class Autoridade {
 public:
  Autoridade() {
    namespace fs = std::filesystem;
    const auto anteriores = fb::platform::currentPlatformSettings();
    fb::platform::PlatformSettings s;
    s.homeDir = dir / "home";
    s.programDir = dir / "home";
    fs::create_directories(s.homeDir);
    fb::platform::setPlatformSettings(s);
    sim_ = simteste::IniciarSimulador(dir / "sim");
    configuracao_ = fb::platform::currentPlatformSettings();
    fb::cte::InstalarArquivosCTe(s.homeDir, std::string(FISCO_SCHEMAS_DIR) + "/cte");
    cte_ = std::make_unique<fb::cte::TqbkCTe>();
    ctetest::ConfigurarComponente(*cte_, sim_->serversDir());
    cte_->AtualizarArquivoServidores = false;
    // The connection's certificate; the CT-e keep the signature of their issuer.
    cte_->CaminhoCertificado = testpki::sharedPki().empresaP12().string();
    cte_->SenhaCertificado = testpki::kSenhaEmpresa;
    fb::platform::setPlatformSettings(anteriores);
  }
  ~Autoridade() {
    cte_.reset();
    sim_->stop();
  }

  // The taker's processed CT-e of each signed CTe: sent in one batch, the receipt queried until the
  // batch is processed, each "<key>-cte.xml" read. A CT-e the stand-in does not authorise fails
  // the test. The same signed CTe given again gets the processed CT-e of its first authorisation
  // (the stand-in would refuse it as a duplicate); another CTe of a key already authorised fails
  // the test, since the taker's file would still hold the first one.
  std::vector<std::string> autorizar(const std::vector<std::string>& ctes) {
    std::vector<std::string> novos;
    for (const auto& c : ctes) {
      const std::string chave = chaveDe(c);
      if (const auto it = enviados_.find(chave); it != enviados_.end()) {
        if (it->second != c) ADD_FAILURE() << "chave " << chave << " já autorizada neste teste com outro CT-e";
        continue;
      }
      enviados_[chave] = c;
      novos.push_back(c);
    }
    if (!novos.empty()) {
      const auto processados = enviar(novos);
      for (std::size_t i = 0; i < novos.size(); ++i) processados_[chaveDe(novos[i])] = processados[i];
    }
    std::vector<std::string> out;
    for (const auto& c : ctes) out.push_back(processados_[chaveDe(c)]);
    return out;
  }

 private:
  static std::string chaveDe(const std::string& cte) { return cte.substr(cte.find("Id=\"CTe") + 7, 44); }

  std::vector<std::string> enviar(const std::vector<std::string>& ctes) {
    namespace fs = std::filesystem;
    const auto anteriores = fb::platform::currentPlatformSettings();
    fb::platform::setPlatformSettings(configuracao_);
    fb::platform::clearCredentialCache();
    std::vector<std::string> processados;
    try {
      std::string lote = "<enviCTe xmlns=\"" + kNsCTe + "\" versao=\"3.00\"><idLote>0</idLote>";
      for (const auto& c : ctes) lote += c;
      lote += "</enviCTe>";
      const std::string recibo = cte_->ExtrairRecibo(cte_->EnviarCT(std::to_string(++lotes_), lote));
      std::string resposta;
      for (int i = 0; i < 5 && fb::trim(fb::cte::TqbkCTEUtils::ObterValorTag("cStat", resposta)) != "104"; ++i)
        resposta = cte_->ConsultarRecibo(recibo);
      for (const auto& c : ctes) {
        const fs::path arquivo = fs::path(cte_->DiretorioXmlTomadorServico()) / (chaveDe(c) + "-cte.xml");
        if (!fs::exists(arquivo)) ADD_FAILURE() << "não autorizado: " << resposta;
        std::string proc = fs::exists(arquivo) ? fb::readFile(arquivo) : std::string();
        // Without its declaration, so that processed CT-e can be joined into one text.
        if (proc.rfind("<?xml", 0) == 0) proc = fb::trim(proc.substr(proc.find("?>") + 2));
        processados.push_back(proc);
      }
    } catch (...) {
      fb::platform::setPlatformSettings(anteriores);
      fb::platform::clearCredentialCache();
      throw;
    }
    fb::platform::setPlatformSettings(anteriores);
    fb::platform::clearCredentialCache();
    return processados;
  }

  inline static const std::string kNsCTe = "http://www.portalfiscal.inf.br/cte";
  TempDir dir;
  fb::platform::PlatformSettings configuracao_;
  std::unique_ptr<authsim::AuthoritySim> sim_;
  std::unique_ptr<fb::cte::TqbkCTe> cte_;
  int lotes_ = 0;
  std::map<std::string, std::string> enviados_, processados_;  // by key: the signed CTe, its processed CT-e
};

// The stand-in of the running test: each test starts with one that has authorised nothing, so
// that a key an earlier test of the same program had authorised is not refused as a duplicate
// ("204 Rejeição: Duplicidade de CT-e") and the earlier test's CT-e printed instead.
inline Autoridade& autoridade() {
  static std::unique_ptr<Autoridade> a;
  static std::string teste;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string atual = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  if (!a || atual != teste) {
    a.reset();
    a = std::make_unique<Autoridade>();
    teste = atual;
  }
  return *a;
}

// The nProt of the first protocol of a processed CT-e.
inline std::string protocoloDe(const std::string& proc) {
  return fb::trim(fb::cte::TqbkCTEUtils::ObterValorSubTag("infProt", "nProt", proc));
}

// The steps with a field's value replaced (the first occurrence of that name).
inline Roteiro com(Roteiro r, const std::string& campo, const std::string& valor) {
  for (auto& p : r)
    if (p.tipo == Passo::Campo && p.nome == campo) {
      p.valor = valor;
      return r;
    }
  ADD_FAILURE() << "sem campo " << campo;
  return r;
}

// The processed CT-e: the signed CTe authorised by the stand-in, as the taker's file holds it.
inline std::string processado(const std::string& cte) { return autoridade().autorizar({cte}).at(0); }

// The 36-digit FS-DA code's check digit: modulo 11 with weights 2 to 9 from the right.
inline std::string digitoModulo11(const std::string& digitos) {
  int soma = 0, peso = 2;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int dv = 11 - soma % 11;
  return std::to_string(dv >= 10 ? 0 : dv);
}

}  // namespace dactetest

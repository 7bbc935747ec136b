// What the CT-e print tests share: the component beside the authorities' stand-in with its events
// object, processed CT-e authorised by the stand-in (built the robot's way), correction letters the
// stand-in registered, and the parameter text a print operation handed over.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/cte/qbkCTeEventos.h"
#include "tests/cte/CTeComponenteSim.h"
#include "tests/cte/CTeDacteSupport.h"

class CTeImpressaoBase : public CTeComponenteSimTest {
 protected:
  void SetUp() override {
    CTeComponenteSimTest::SetUp();
    fb::cte::InstalarEventosCTe();
    cte->SetMappingFileNameCCe("MappingCCeCTe.txt");
  }
  void TearDown() override {
    CTeComponenteSimTest::TearDown();
    fb::cte::DefinirFabricaEventosCTe({});
  }

  fb::cte::TqbkCTeEventos& Eventos() {
    cte->ConfigurarEventos();
    return dynamic_cast<fb::cte::TqbkCTeEventos&>(*cte->Eventos());
  }
  // A processed CT-e (the taker's file of its authorisation) of a number of its own; tpImp as
  // given.
  static std::string Processado(const std::string& tpImp = "1") {
    static int numero = 100;
    auto r = dactetest::com(dactetest::rodoviario(2), "tpImp_14", tpImp);
    return dactetest::processado(dactetest::ctesAssinados(dactetest::com(r, "nCT_12", std::to_string(++numero)))[0]);
  }
  static std::string ChaveDe(const std::string& xml) { return xml.substr(xml.find("Id=\"CTe") + 7, 44); }
  // The recipients' procEventoCTe of a correction letter the stand-in registered for a CT-e it
  // authorised (number n), with these groups.
  std::string CartaCorrecao(long long n, const std::vector<std::array<std::string, 3>>& grupos) {
    autorizar(n);
    const std::string chave = cterequests::accessKey(testpki::kCnpjEmpresa, n);
    const std::string resposta = cte->EnviarCCe(chave, ctesim::kDh, ctesimcomp::DetalheCCe(home, grupos), "1");
    EXPECT_EQ(tag(resposta, "cStat"), "135") << resposta;
    return fb::readFile(pastaTomador() / (chave + "-cce.xml"));
  }
  // The lines of a parameter text.
  static std::vector<std::string> Linhas(const std::string& texto) {
    std::vector<std::string> r;
    for (const auto& l : fb::split(fb::replaceAll(texto, "\r\n", "\n"), '\n'))
      if (!l.empty()) r.push_back(l);
    return r;
  }
};

// What the MDF-e component tests share: a program folder and home of their own with the test
// company's certificates in the outside layer's store, and exception messages caught by class.
#pragma once

#include "tests/common/MensagemExcecao.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fiscal/mdfe/qbkMDFeException.h"
#include "tests/nfe/NFeComponentSupport.h"

namespace mdfeteste {

class Componente : public ::testing::Test {
 protected:
  void SetUp() override {
    nfeteste::PrepararAmbiente(tmp.path());
    fb::mdfe::DefinirPastaLogErro("");
    programa = tmp.path() / "programa";
  }
  void TearDown() override {
    if (sim) sim->stop();
    fb::mdfe::DefinirPastaLogErro("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }
  void IniciarSimulador(authsim::SimOptions o = {}) { sim = nfeteste::IniciarSimulador(tmp.path() / "sim", o); }
  std::string p(const std::string& relativo) const { return (programa / relativo).string(); }

  // The message of the exception of class E that f raises ("nada lançado" or the other class's).
  template <typename E, typename F>
  static std::string Mensagem(F&& f) {
    return MensagemDaExcecao<E>(std::forward<F>(f));
  }

  TempDir tmp;
  std::filesystem::path programa;
  std::unique_ptr<authsim::AuthoritySim> sim;
};

}  // namespace mdfeteste

// The fixture of the São Paulo layouts' text tests: a component with the test certificate (the
// stand-in's ABRASF test city), commands built bare, and signatures of texts checked with the
// certificate's public key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Text.h"

#include "common/Digest.h"
#include "common/Paths.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

namespace nfsesaopaulo {

using namespace fb::nfse;
using nfseprovedor::Parametros;
namespace fs = std::filesystem;

// What a signature puts in the requests, the text signatures of the RPS, the notes and the
// cancellations included: blanked in the golden requests.
inline const std::vector<std::string> kVariaveis = {"DigestValue", "SignatureValue", "X509Certificate", "Assinatura",
                                                    "AssinaturaCancelamento"};

// The value of the first element of that local name; empty when there is none.
inline std::string ValorEm(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The pedido a request carried: the text of its MensagemXML.
inline std::string Pedido(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "MensagemXML"); }

// The text without its line breaks.
inline std::string UmaLinha(const std::string& xml) {
  return fb::replaceAll(fb::replaceAll(xml, "\r", ""), "\n", "");
}

// Empty when the signature (Base64) is the text's RSA-SHA1 under the test certificate's key; else
// what openssl said.
inline std::string VerificarTexto(const fs::path& pasta, const std::string& texto, const std::string& assinatura) {
  fb::writeFileAtomic(pasta / "texto.txt", texto);
  fb::writeFileAtomic(pasta / "assinatura.bin", fb::base64Decode(assinatura));
  auto chave = runProgram({"openssl", "pkcs12", "-in", testpki::sharedPki().empresaP12().string(), "-passin",
                           std::string("pass:") + testpki::kSenhaEmpresa, "-nocerts", "-nodes", "-out",
                           (pasta / "chave.pem").string()});
  if (chave.first != 0) return chave.second;
  auto publica = runProgram({"openssl", "pkey", "-in", (pasta / "chave.pem").string(), "-pubout", "-out",
                             (pasta / "publica.pem").string()});
  if (publica.first != 0) return publica.second;
  auto [rc, saida] = runProgram({"openssl", "dgst", "-sha1", "-verify", (pasta / "publica.pem").string(), "-signature",
                                 (pasta / "assinatura.bin").string(), (pasta / "texto.txt").string()});
  return rc == 0 ? std::string() : saida;
}

class Textos : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ABRASF"}, "TESTEABRASF");
  }
  template <typename T>
  std::unique_ptr<T> comando(const Parametros& parametros) {
    std::unique_ptr<T> cmd(NovoComando<T>());
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return cmd;
  }
  std::string verificar(const std::string& texto, const std::string& assinatura) {
    return VerificarTexto(tmp.path(), texto, assinatura);
  }
};

}  // namespace nfsesaopaulo

// The NFS-e home the benchmarks that run the component against the stand-in share.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSePastasTeste.h"
#include "tests/platform/TestPki.h"

namespace benchcasa {

// Fills `home` (the platform settings already pointing at it): the company's certificate in the
// store, the error log folder, the collections registered, the NFS-e files installed and the city
// file of the cities of `bases` written; gives those cities back for the servers file.
inline nfsebase::Cidades prepararCasaNFSe(const std::filesystem::path& home, const std::vector<std::string>& bases) {
  fb::platform::clearCredentialCache();
  fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
      .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
  fb::nfse::SetNFSeErrorLogFolder((home / "LogErro").string());
  fb::nfse::RegistrarColecoesNFSe();
  fb::nfse::InstalarArquivosNFSe(home, FISCO_SCHEMAS_DIR);
  auto cidades = nfsebase::LerCidades(bases);
  nfsetest::gravar(home / "nfseLocais.ini", cidades.locais);
  return cidades;
}

}  // namespace benchcasa

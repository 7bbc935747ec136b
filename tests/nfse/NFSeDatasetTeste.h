// RPS lots in TX2 for the ABRASF mapping files, written with the field vocabulary of
// docs/nfse-campos.md, and a home with the installed mapping files and schemas.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "tests/common/TempDir.h"

namespace nfse58 {

// One ABRASF collection folder: its layout version, schema file and namespace.
struct Leiaute {
  std::string colecao, versao, xsd, ns;
  bool v1() const { return versao == "1.00"; }
};
inline const std::vector<Leiaute>& Leiautes() {
  static const std::vector<Leiaute> l = {
      {"ABRASF", "1.00", "nfse.xsd", "http:/www.abrasf.org.br/nfse.xsd"},
      {"ABRASF22", "2.02", "nfse v202.xsd", "http://www.abrasf.org.br/nfse.xsd"},
      {"Abrasf21", "2.01", "nfse v201.xsd", "http://www.abrasf.org.br/nfse.xsd"},
  };
  return l;
}

// The RPS lines of one RPS (without its INCLUIRRPS/SALVARRPS), numbered n; the second RPS of a
// lot replaces another one, the third has a tomador with a CPF.
inline std::string LinhasRps(const Leiaute& l, int n, const std::string& discriminacao) {
  const std::string num = std::to_string(n);
  std::string t;
  t += "IdRps=rps" + num + "\n";
  t += "NumeroRps=" + num + "\nSerieRps=A1\nTipoRps=1\n";
  t += l.v1() ? "DataEmissao=2024-01-15T10:30:00\nNaturezaTributacao=1\n" : "DataEmissao=2024-01-15\n";
  t += "SituacaoNota=1\n";
  if (n == 2) t += "NumeroRpsSubstituido=90\nSerieRpsSubstituido=A1\nTipoRpsSubstituido=1\n";
  if (!l.v1()) t += "Competencia=2024-01-15\n";
  t += "ValorServicos=1000.00\nValorIss=50.00\nAliquotaISS=5.00\nIssRetido=2\n";
  t += "CodigoItemListaServico=01.07\nCodigoTributacaoMunicipio=620910000\n";
  t += "DiscriminacaoServico=" + discriminacao + "\n";
  t += "CodigoCidadePrestacao=3550308\n";
  if (!l.v1()) t += "ExigibilidadeISS=1\nMunicipioIncidencia=3550308\n";
  t += "CnpjPrestador=12345678000195\nInscricaoMunicipalPrestador=123456\n";
  t += n == 3 ? "CpfTomador=12345678909\n" : "CnpjTomador=98765432000198\n";
  t += "RazaoSocialTomador=CLIENTE DE TESTE LTDA\nEnderecoTomador=AVENIDA BRASIL\nNumeroTomador=200\n";
  t += "BairroTomador=JARDIM\nCodigoCidadeTomador=3550308\nUfTomador=SP\nCepTomador=01002000\n";
  t += "EmailTomador=cliente@example.com\n";
  t += "RegimeEspecialTributacao=1\nOptanteSimplesNacional=2\nIncentivadorCultural=2\n";
  return t;
}

// A TX2 lot of `quantidade` RPS.
inline std::string Tx2Lote(const Leiaute& l, int quantidade,
                           const std::string& discriminacao = "Suporte técnico & <manutenção> \"mensal\"") {
  std::string t = "formato=tx2\nINCLUIR\nIdLote=lote1\nVersao=" + l.versao + "\nNumeroLote=1\n";
  t += "CnpjRemetente=12345678000195\nInscricaoMunicipalRemetente=123456\n";
  t += "QuantidadeRps=" + std::to_string(quantidade) + "\n";
  for (int n = 1; n <= quantidade; ++n) t += "INCLUIRRPS\n" + LinhasRps(l, n, discriminacao) + "SALVARRPS\n";
  return t + "SALVAR\n";
}

// A home with the NFS-e data files installed and the schemas linked.
struct HomeNFSe {
  TempDir dir;
  HomeNFSe() { fb::nfse::InstalarArquivosNFSe(dir.path(), FISCO_SCHEMAS_DIR); }
  std::filesystem::path esquemas() const { return dir.path() / "NFS" / "Esquemas"; }
  std::string mapping(const Leiaute& l, const std::string& arquivo = "Mapping.txt") const {
    return (esquemas() / l.colecao / arquivo).string();
  }
};

}  // namespace nfse58

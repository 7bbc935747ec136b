// The built-in request templates: the whole catalogue against golden files (both versions, the
// base texts and every state override), and the lookup rules.
#include "fiscal/nfe/component/qbkNFeTemplates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/Paths.h"

using namespace fb::nfe;

namespace {

// Golden file: blocks "== <UF>|<template name>" followed by the text on the next line.
std::vector<std::tuple<std::string, std::string, std::string>> LerGolden(const std::string& arquivo) {
  std::istringstream in(fb::readFile(std::string(FISCO_SOURCE_DIR) + "/tests/nfe/data/" + arquivo));
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  std::string linha;
  while (std::getline(in, linha)) {
    if (linha.rfind("== ", 0) != 0) continue;
    auto bar = linha.find('|');
    std::string texto;
    std::getline(in, texto);
    out.emplace_back(linha.substr(3, bar - 3), linha.substr(bar + 1), texto);
  }
  return out;
}

const char* const kNomes[] = {
    "assinar_inutilizacao.xml", "assinar_nota.xml", "assinarevento.xml", "cabec_consultacadastro.xml",
    "cabec_consultanf.xml", "cabec_enviarnota.xml", "cancxml_dest.xml", "consulta_dest.soap", "consulta_dfe.soap",
    "consulta_distribuicaodfe.xml", "consulta_nfdestinadas.xml", "envio.soap", "envioxml_dest.xml",
    "evento_cancelar.xml", "evento_cancelarpedidoprorrogacao.xml", "eventocce.xml", "evento_downloadnfe.soap",
    "evento_downloadnfe.xml", "enviocce.xml", "envioepec.xml", "envio_manifestacaodestinatario.xml",
    "evento_envio.xml", "evento_enviocancelar.xml", "evento_manifestacaodestinatariocnpj.xml",
    "evento_manifestacaodestinatariocpf.xml", "evento_pedidoprorrogacao.xml", "evento_epec.xml", "eventoxml_dest.xml",
    "infinut_inutilizarnf.xml", "inutxml_dest.xml", "manxmlevento_dest.xml", "pedido_consultacadastro.soap",
    "pedido_consultacadastro.xml", "pedido_consultanf.soap", "pedido_consultanf.xml", "pedido_consultarecibo.soap",
    "pedido_consultarecibo.xml", "pedido_enviarnfe.soap", "pedido_enviarnfezip.soap", "pedido_enviarnota.xml",
    "pedido_inutilizarnf.soap", "pedido_inutilizarnf.xml", "pedido_status.soap", "pedido_status.xml",
    "resposta_eventodownloadnfe.xml", "signature_info.xml", "evento_envioatorinteressado.xml",
    "evento_enviocomprovanteentrega.xml", "evento_cancelacomprovanteentrega.xml"};

}  // namespace

TEST(NFeTemplates, CatalogueEqualsGoldenTexts) {
  for (auto [versao, arquivo] : {std::pair{vm60, "modelos-vm60.txt"}, std::pair{vm50a, "modelos-vm50a.txt"}}) {
    auto golden = LerGolden(arquivo);
    // Every name of the catalogue is in the golden file for an unknown state, and the overrides
    // for SP, GO and AN.
    std::map<std::string, int> porUF;
    for (const auto& [uf, nome, texto] : golden) {
      ++porUF[uf];
      EXPECT_EQ(TqbkNFeTemplates::ObterTemplate(versao, uf == "-" ? "" : uf, nome), texto) << arquivo << " " << uf << "|" << nome;
    }
    EXPECT_EQ(porUF["-"], static_cast<int>(std::size(kNomes))) << arquivo;
    EXPECT_EQ(porUF["SP"], 1);
    EXPECT_EQ(porUF["GO"], 1);
    EXPECT_EQ(porUF["AN"], 3);
  }
}

TEST(NFeTemplates, LookupRules) {
  // Letter case of the name is ignored; names outside the catalogue give the empty text, the
  // cancellation of the old services among them.
  EXPECT_EQ(TqbkNFeTemplates::ObterTemplate(vm60, "SP", "PEDIDO_STATUS.XML"),
            TqbkNFeTemplates::ObterTemplate(vm60, "SP", "pedido_status.xml"));
  EXPECT_NE(TqbkNFeTemplates::ObterTemplate(vm60, "SP", "pedido_status.xml"), "");
  for (const char* nome : {"pedido_cancelarnf.xml", "pedido_cancelarnf.soap", "nada.xml", ""})
    for (auto v : {vm50a, vm60}) EXPECT_EQ(TqbkNFeTemplates::ObterTemplate(v, "SP", nome), "") << nome;
  // An unknown state (and a state abbreviation in lower case: compared exactly) gives the base texts.
  for (const char* uf : {"XX", "sp", ""})
    EXPECT_EQ(TqbkNFeTemplates::ObterTemplate(vm60, uf, "pedido_consultacadastro.soap"),
              TqbkNFeTemplates::ObterTemplate(vm60, "GO", "pedido_consultacadastro.soap"))
        << uf;
  // Every state without overrides gives the base texts for every name; the 13 states of the
  // query envelope differ only there.
  const char* semOverride[] = {"AL", "AM", "AP", "DF", "GO", "MA", "MT", "PA", "PI", "RJ", "RO", "RR", "SE", "TO"};
  const char* consultaPropria[] = {"AC", "BA", "CE", "ES", "MG", "MS", "PB", "PE", "PR", "RN", "RS", "SC", "SP"};
  for (auto v : {vm50a, vm60})
    for (const char* nome : kNomes) {
      std::string base = TqbkNFeTemplates::ObterTemplate(v, "", nome);
      for (const char* uf : semOverride) EXPECT_EQ(TqbkNFeTemplates::ObterTemplate(v, uf, nome), base) << uf << nome;
      for (const char* uf : consultaPropria) {
        bool difere = v == vm60 && std::string(nome) == "pedido_consultacadastro.soap";
        EXPECT_EQ(TqbkNFeTemplates::ObterTemplate(v, uf, nome) != base, difere) << uf << nome;
      }
    }
  // A version before vm50a passed directly takes the texts of the layout-4.00 column.
  EXPECT_EQ(TqbkNFeTemplates::ObterTemplate(vm40, "SP", "pedido_status.xml"),
            TqbkNFeTemplates::ObterTemplate(vm60, "SP", "pedido_status.xml"));
}

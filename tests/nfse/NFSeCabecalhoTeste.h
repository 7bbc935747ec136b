// The robot's TX2 template and the columns of NFS_CABECALHO as the robot's schema upkeep
// creates them: what the template check and the TX2 road's tests fill it from.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"

namespace nfsetest {

inline std::filesystem::path ModeloTx2() {
  return std::filesystem::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/QuillNFSe.tx2";
}

// The columns of NFS_CABECALHO in the order the upkeep scripts create them.
inline std::vector<std::string> ColunasCabecalho() {
  std::vector<std::string> colunas;
  std::vector<std::filesystem::path> scripts;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(FISCO_SOURCE_DIR) / "robot/db/esquema"))
    if (e.is_regular_file() && e.path().extension() == ".txt") scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  for (const auto& s : scripts) {
    bool dentro = false;
    for (const auto& linha : fb::split(fb::readFile(s), '\n')) {
      const std::string t = fb::trim(linha);
      if (linha.empty() || linha[0] != ' ') {
        dentro = t == "table NFS_CABECALHO" || t == "columns NFS_CABECALHO";
        continue;
      }
      if (!dentro || t.empty() || t[0] == '#') continue;
      const std::string nome = t.substr(0, t.find(' '));
      if (nome == "audit") {
        for (const char* c : {"FORMULARIO_ORIGEM", "TAB_MASTER_ORIGEM", "REG_MASTER_ORIGEM", "REG_LOG_INCLUSAO"})
          colunas.push_back(c);
      } else if (std::find(colunas.begin(), colunas.end(), nome) == colunas.end()) {
        colunas.push_back(nome);
      }
    }
  }
  return colunas;
}

// The template filled as the robot fills it: every line but the first that holds "=" gets the
// value of each non-null column (but the first) whose name occurs in "TS_" + the line without its
// last character; the value columns with two decimals and ".", the others trimmed.
inline std::string PreencherModeloTx2(const std::map<std::string, std::string>& linha) {
  static const std::string valores =
      "TS_ValorTotalServicos,TS_ValorTotalDeducoes,TS_ValorServicos,TS_ValorDeducoes,TS_ValorPis,TS_ValorCofins,"
      "TS_ValorInss,TS_ValorIr,TS_ValorCsll,TS_AliquotaISS,TS_OutrasRetencoes,TS_BaseCalculo,TS_ValorLiquidoNfse,"
      "TS_DescontoCondicionado,TS_ValorIss";
  const std::vector<std::string> colunas = ColunasCabecalho();
  std::string out;
  bool primeira = true;
  for (std::string l : fb::split(fb::readFile(ModeloTx2()), '\n')) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!primeira && l.find('=') != std::string::npos) {
      const std::string alvo = "TS_" + l.substr(0, l.size() - 1);
      for (std::size_t i = 1; i < colunas.size(); ++i) {
        auto v = linha.find(colunas[i]);
        if (v == linha.end() || alvo.find(colunas[i]) == std::string::npos) continue;
        if (valores.find(colunas[i]) != std::string::npos) {
          char b[64];
          std::snprintf(b, sizeof b, "%.2f", std::stod(v->second));
          l += b;
        } else {
          l += fb::trim(v->second);
        }
      }
    }
    primeira = false;
    if (!l.empty()) out += l + "\r\n";
  }
  return out;
}

// The description of the demo row: accents, "&", "<" and a line break.
inline const std::string kDescricaoDemoNFSe = "Manutenção & suporte <mensal>|segunda linha";

// The demo row of one RPS of the test company (CNPJ 11222333000181, IM 12345) for a city of that
// layout.
inline std::map<std::string, std::string> LinhaDemoNFSe(const std::string& versao, int numero, const std::string& ibge) {
  const std::string n = std::to_string(numero);
  return {{"STATUS", "2"},
          {"EMPRESA", "1"},
          {"TIPO_ENVIO", "A"},
          {"TS_CpfCnpjRemetente", "11.222.333/0001-81"},
          {"TS_QuantidadeRps", "1"},
          {"TS_Versao", versao},
          {"TS_Transacao", "T1"},
          {"TS_ValorTotalServicos", "1000"},
          {"TS_NumeroLote", n},
          {"TS_NumeroRps", n},
          {"TS_SerieRps", "A"},
          {"TS_TipoRps", "1"},
          {"TS_DataEmissao", "2024-01-15T10:30:00"},
          {"TS_SituacaoNota", "1"},
          {"TS_NaturezaTributacao", "1"},
          {"TS_ValorServicos", "1000"},
          {"TS_ValorIss", "50"},
          {"TS_AliquotaISS", "5"},
          {"TS_IssRetido", "2"},
          {"TS_ValorLiquidoNfse", "1000"},
          {"TS_BaseCalculo", "1000"},
          {"TS_CodigoItemListaServico", "01.07"},
          {"TS_CodigoTributacaoMunicipio", "620910000"},
          {"TS_DiscriminacaoServico", kDescricaoDemoNFSe},
          {"TS_CodigoCidadePrestacao", ibge},
          {"TS_CpfCnpjPrestador", "11222333000181"},
          {"TS_InscricaoMunicipalPrestador", "12345"},
          {"TS_CpfCnpjTomador", "98765432000198"},
          {"TS_RazaoSocialTomador", "CLIENTE DE TESTE LTDA"},
          {"TS_TipoLogradouroTomador", "AV"},
          {"TS_EnderecoTomador", "AVENIDA BRASIL"},
          {"TS_NumeroTomador", "200"},
          {"TS_BairroTomador", "JARDIM"},
          {"TS_CodigoCidadeTomador", "3550308"},
          {"TS_UfTomador", "SP"},
          {"TS_CepTomador", "01002000"},
          {"TS_EmailTomador", "cliente@example.com"},
          {"TS_RegimeEspecialTributacao", "1"},
          {"TS_OptanteSimplesNacional", "2"},
          {"TS_IncentivadorCultural", "2"}};
}

}  // namespace nfsetest

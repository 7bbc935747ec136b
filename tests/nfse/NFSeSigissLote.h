// A SIGISS lot as the provider's service takes it: each DescricaoRps with the 45 elements of the
// published layout, in their order, the ones not given empty ("<senha></senha>" waits for the
// password the send puts in).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nfsesigiss {

inline std::string DescricaoRps(const std::map<std::string, std::string>& aValores) {
  static const std::vector<std::string> kCampos = {
      "ccm", "cnpj", "senha", "crc", "crc_estado", "aliquota_simples", "id_sis_legado", "servico", "situacao", "valor",
      "base", "descricaoNF", "tomador_tipo", "tomador_cnpj", "tomador_email", "tomador_ie", "tomador_im",
      "tomador_razao", "tomador_fantasia", "tomador_endereco", "tomador_numero", "tomador_complemento",
      "tomador_bairro", "tomador_CEP", "tomador_cod_cidade", "tomador_fone", "tomador_ramal", "tomador_fax", "rps_num",
      "rps_serie", "rps_dia", "rps_mes", "rps_ano", "outro_municipio", "cod_outro_municipio", "retencao_iss", "pis",
      "cofins", "inss", "irrf", "csll", "tipo_obra", "dia_emissao", "mes_emissao", "ano_emissao"};
  std::string r = "<DescricaoRps>";
  for (const auto& campo : kCampos) {
    const auto it = aValores.find(campo);
    r += "<" + campo + ">" + (it == aValores.end() ? std::string() : it->second) + "</" + campo + ">";
  }
  return r + "</DescricaoRps>";
}

inline std::string Lote(const std::map<std::string, std::string>& aValores) { return "<Lote>" + DescricaoRps(aValores) + "</Lote>"; }

}  // namespace nfsesigiss

/*
 * Builds the two company queries as parameterised SELECT texts, with table references and digit
 * extraction written by the dialect; the CNPJ is reached by joining the company to its ENTIDADES
 * row.
 */
#include "robot/processor/shared/SqlEmpresa.h"

namespace robo::sql_empresa {

QString empresa(const db::SqlDialeto& d) {
  return "SELECT CERTIFICADO, PIN, ENTIDADE, LOGO_NFE FROM " + d.semBloqueio("EMPRESAS_USUARIAS") +
         " WHERE EMPRESA_USUARIA = ?";
}

QString cnpj(const db::SqlDialeto& d) {
  return "SELECT " + d.soNumero("B.INSCRICAO_FEDERAL") + " AS CNPJ FROM " + d.semBloqueio("EMPRESAS_USUARIAS", "A") +
         " JOIN " + d.semBloqueio("ENTIDADES", "B") + " ON B.ENTIDADE = A.ENTIDADE WHERE A.EMPRESA_USUARIA = ?";
}

}  // namespace robo::sql_empresa

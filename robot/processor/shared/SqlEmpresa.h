// The company rows every family's set-up reads (EMPRESAS_USUARIAS), in a dialect (parameters as
// "?").
#pragma once

#include "robot/db/SqlDialeto.h"

#include <QString>

namespace robo::sql_empresa {

// CERTIFICADO, PIN, ENTIDADE and LOGO_NFE of a company; parameter: EMPRESA_USUARIA.
QString empresa(const db::SqlDialeto& d);
// The company's CNPJ, digits only; parameter: EMPRESA_USUARIA.
QString cnpj(const db::SqlDialeto& d);

}  // namespace robo::sql_empresa

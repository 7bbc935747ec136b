// The settings report LogParametros_<executable>.xml: the robot's versions, machine, database,
// settings and accepted commands, one element per line, as the ERP side reads it.
#pragma once

#include <QMap>
#include <QString>

namespace robo {

// The report's text. `valores` holds the text of each leaf element by its name (Versao,
// ComponenteNFE, Computador, ..., AssuntoEmail); values are escaped for XML. The password
// element Pass is always written empty: the report never carries a secret.
QString gerarXmlParametros(const QMap<QString, QString>& valores);

// The accepted-commands list of the report.
QString comandosAceitos();

}  // namespace robo

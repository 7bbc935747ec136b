// A CT-e correction letter handed over by the correction-letter verb (PROCESSAR_CCE), which reads
// the letters of both species from NFE_CARTA_CORRECAO: a letter of NF_ESPECIE "CTE" goes to the
// CT-e events through these hooks, which the CT-e events' installation fills in. While `enviar` is
// unset a CT-e letter is left as it is.
#pragma once

#include "robot/processor/shared/ProcessadorComandos.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace robo {

struct CartaCorrecaoCTe {
  // The CT-e component set up for the company (company, CNPJ digits).
  std::function<void(ContextoComando&, const QVariant& empresa, const QString& cnpj)> configurar;
  // The CT-e component's e-mail settings for the recipient.
  std::function<void(const QString& destinatario)> configurarEmail;
  // The letter of the corrected fields (group, field, new value rows) sent for the key with the
  // sequence number: the authority's reply. A refusal whose reason the reply alone does not tell
  // (a duplicate the query of the CT-e did not confirm) sets `motivo`.
  std::function<QString(ContextoComando&, const QString& chave, const QString& sequencia,
                        const QList<QStringList>& grupos, QString& motivo)>
      enviar;
  // The recipient XML of a registered letter; raises when there is none.
  std::function<QString(const QString& chave)> xmlDestinatario;
};

// The verb that holds the hooks.
class TRecebeCartaCorrecaoCTe {
 public:
  CartaCorrecaoCTe CCeCTe;

 protected:
  ~TRecebeCartaCorrecaoCTe() = default;
};

}  // namespace robo

// The NFS-e printing and e-mail of the robot: the print object set up for a note (coat of arms,
// logo, titles, the company's data in the fields some cities need), the note printed on a printer
// of the robot and always exported to PDF, and the note's XML and PDF e-mailed to the service
// taker. No routine here lets a failure out: each one reports it and records it in the command.
#pragma once

#include "robot/processor/nfse/EmailNFSe.h"
#include "robot/processor/shared/EnvioEmail.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QVariant>

#include <filesystem>
#include <memory>
#include <string_view>

namespace robo {

class TFAgente;
class TFluxoNFSe;

class TImpressaoNFSe {
 public:
  TImpressaoNFSe(TFAgente& form, IEnvioEmail& email);

  // Prepares the component's print object for `xml`. `cabecalho` is the note's NFS_CABECALHO
  // registro on the TX2 road (its columns fill some cities' fields), invalid on the eDOC road.
  // False (with the failure reported and the print-error flag set) when a step failed. `xml` is
  // the note's UTF-8 text, read in place.
  bool ConfigurarImpressaoNFSe(ContextoComando& c, const QVariant& empresa, std::string_view xml,
                               const QVariant& cabecalho);
  // With the print setting on and the note authorised: prints on `impressora` (one of the robot's
  // printers) and exports <home>/PDF/<15-digit registro>-nfs.PDF, or only exports it for "PDF".
  void ImprimirNFSe(ContextoComando& c, const QString& impressora, const QVariant& empresa, const RespostaXml& xml,
                    const QVariant& registro, const QVariant& cabecalho);
  void ImprimirNFSe(ContextoComando& c, const QString& impressora, const QVariant& empresa, const QString& xml,
                    const QVariant& registro, const QVariant& cabecalho) {
    ImprimirNFSe(c, impressora, empresa, RespostaXml(xml), registro, cabecalho);
  }
  // E-mails the note's PDF and XML to `destinatario` (the "Email CC" setting as copy, or as the
  // recipient when none is given) when the e-mail setting is on. `numero` is the note's own number
  // (MontarEmailNFSe).
  void EnviarEmailNFSe(ContextoComando& c, const QString& destinatario, const QVariant& empresa, const RespostaXml& xml,
                       const QString& numero, const QVariant& cabecalho);
  void EnviarEmailNFSe(ContextoComando& c, const QString& destinatario, const QVariant& empresa, const QString& xml,
                       const QString& numero, const QVariant& cabecalho) {
    EnviarEmailNFSe(c, destinatario, empresa, RespostaXml(xml), numero, cabecalho);
  }
  // The same for the eDOC road: no copy, its own texts.
  void EnviarEmailNFSeEdoc(ContextoComando& c, const QString& destinatario, const QVariant& empresa,
                           const RespostaXml& xml, const QString& numero);

  std::filesystem::path arquivoPdf(const QVariant& registro) const;

  // The link addresses of the e-mails (section "NFSe" of Configuracao.ini).
  AjustesEmailNFSe enderecos;

 private:
  void enviar(ContextoComando& c, QString destinatario, QString copia, const QVariant& empresa,
              const RespostaXml& resposta, const QString& numero, const QVariant& cabecalho, bool edoc);
  void tela(const QString& texto, bool rastro = false);

  TFAgente& form_;
  IEnvioEmail& email_;
  TProcessadorComandos& proc_;
};

}  // namespace robo

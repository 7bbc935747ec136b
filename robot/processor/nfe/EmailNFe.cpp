/*
 * Delivers a note's XML and DANFE by e-mail through a database row, the Microsoft service or SMTP,
 * the last either at once or through a queue. The main send method builds the body, settles the
 * recipients and makes the PDF, then offers the message to the configured delivery type and goes
 * on to SMTP if that type does not take it. Results travel in the command context (status, error,
 * delivered and parallel flags); the returned text only explains why nothing was attempted. The
 * Microsoft token and its expiry are kept between calls, and the SMTP settings live in the form's
 * shared component, which the test button also fills.
 */
#include "robot/processor/nfe/EmailNFe.h"

#include "common/Digest.h"
#include "common/Paths.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/nfe/ImpressaoNFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/processor/nfe/uNFeEmailEnvioThread.h"
#include "robot/uMicrosoftEmail.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

bool chave44Email(const QString& t) { return ChaveAcesso44(t); }

// The 44 characters after `<infNFe Id="NFe` of a note's XML.
QString chaveDoXmlEmail(const QString& xml) {
  // The plain search handles the usual form, where Id directly follows the element name, and takes
  // the next 44 characters without checking them. Callers that build a file name from the key
  // check it first.
  const QString marca = "<infNFe Id=\"NFe";
  const int i = xml.indexOf(marca);
  if (i >= 0) return xml.mid(i + marca.size(), 44);
  // Used when another attribute comes before Id, as in an element that starts with versao. Here 44
  // digits are required, and without a match the key is empty.
  static const QRegularExpression re("<infNFe[^>]*\\sId=\"NFe(\\d{44})\"");
  const auto m = re.match(xml);
  return m.hasMatch() ? m.captured(1) : QString();
}

// "a;b" gives both addresses, "a" one; blanks around each are dropped.
QStringList enderecos(const QString& lista) {
  // Skipping empty parts does not drop blank ones, hence the second test: "a; ;b" gives a and b.
  QStringList r;
  for (const QString& e : lista.split(';', Qt::SkipEmptyParts))
    if (!e.trimmed().isEmpty()) r << e.trimmed();
  return r;
}

}  // namespace

// The form must already have its Processador, because it is dereferenced here. The queue's log
// callback captures this object, so it must stay at the same address while the queue can log.
TEmailNFe::TEmailNFe(TFAgente& form)
    : form_(form), proc_(*form.Processador), fila_(std::make_unique<TFilaEmailNFe>(form)) {
  fila_->logEmail = [this](const QString& m) { LogEnviosEmail(m); };
}

// Defined here because the unique_ptr needs the complete queue type to delete it.
TEmailNFe::~TEmailNFe() = default;

fs::path TEmailNFe::home() const { return form_.inicio().home; }

QString TEmailNFe::MensagemVazia() const {
  return "A mensagem do e-mail está vazia: preencha \"Mensagem no E-Mail\" na página \"Conf. E-Mail\" (o texto é "
         "guardado no arquivo " + QString::fromStdString((home() / "Mensagemcorpo.inf").string()) + ")";
}

// A failure to write the log goes to the debug log instead of the caller, so it cannot turn a
// completed send into a failed one.
void TEmailNFe::LogEnviosEmail(const QString& mensagem) {
  try {
    form_.logs().LogExtendido("logEnvioEmail.log", dataHoraLog() + " | " + mensagem);
  } catch (const std::exception& ex) {
    form_.LogDebug("logEnvioEmail: " + QString::fromUtf8(ex.what()));
  }
}

// The configured number counts only when retries are switched on; otherwise there is a single
// attempt.
int TEmailNFe::QuantidadeTentativasEmail() const {
  const ParametrosPagina p = form_.parametros();
  return p.retentativasEmail ? p.tentativasEmail : 1;
}

// Fills the tags of the message from the header row and then the footer row. Each replacement
// covers the whole text, so when both rows have a value for the same tag, the header's is the one
// that appears.
QString TEmailNFe::MontarCorpoEmail(const ContextoComando& c, const QString& modelo, const DadosCorpoEmail& dados) {
  form_.adicionarLinhaTela(dataHoraLog() + "    E-Mail Corpo - inicio");
  QString corpo = modelo;
  auto substituir = [&](const QStringList& colunas, const QVariantMap& linha, bool chave) {
    for (const QString& nome : colunas) {
      // A column XML_NUMERO holding 123 turns every <NUMERO> into 123, in any letter case. A null
      // or absent value leaves the tag in the text.
      const QVariant v = linha.value(nome);
      if (!v.isNull() && v.isValid() && nome.startsWith("XML_"))
        corpo.replace("<" + nome.mid(4) + ">", TextoColuna(v), Qt::CaseInsensitive);
      // The column's presence in the header triggers this, but the text comes from the command's
      // key, not from the column. The footer pass has it switched off.
      if (chave && nome.compare("CHAVE_NFE", Qt::CaseInsensitive) == 0 && !c.ChaveAcesso.isEmpty())
        corpo.replace("<CHAVE_NFE>", c.ChaveAcesso, Qt::CaseInsensitive);
    }
  };
  substituir(dados.colunasCabecalho, dados.cabecalho, true);
  substituir(dados.colunasRodape, dados.rodape, false);
  form_.adicionarLinhaTela(dataHoraLog() + "    E-Mail Corpo - final");
  return corpo;
}

// An empty return means that delivery was attempted, not that it succeeded: the caller must read
// the status and flags in the context. The early returns with a text leave StatusEmail as it was
// on entry.
QString TEmailNFe::EnviarEmailNFe(ContextoComando& c, QString destinatario, QString cc, QString cco, QString corpo,
                                  const QString& xmlDestinatario, const DadosCorpoEmail& dados, qint64 registroNfe) {
  const ParametrosPagina par = form_.parametros();
  c.ErroEmail.clear();
  c.EmailEntregue = false;
  c.EmailParalelo = false;
  // Kept before the copies can take the recipient's place, since the queue job carries the note's
  // own address.
  const QString emailNota = destinatario;
  if (corpo.isEmpty()) corpo = par.mensagemEmail;
  corpo = MontarCorpoEmail(c, corpo, dados);
  // Joined before the recipient test, so the page's copy address alone is enough to send. A note
  // copy "a" and a page copy "b" become "a;b".
  if (!par.emailCC.isEmpty()) cc = cc.isEmpty() ? par.emailCC : cc + ";" + par.emailCC;
  if (!par.enviarEmailNFe)
    return "envio de e-mail da NF-e desligado (\"NF-e - Envio de e-Mail Após Emissão\" na página \"Conf. E-Mail\")";
  if (destinatario.isEmpty() && cc.isEmpty() && cco.isEmpty())
    return "sem destinatário (a nota não tem e-mail nem cópia, e \"Email CC\" da página \"Conf. E-Mail\" está vazio)";
  form_.adicionarTela("Enviando E-Mail com XML e DANFE para o Destinatário");
  // A message needs a main recipient, so the copy list is promoted, or the blind copy list if
  // there is no copy. The promoted list is cleared so that nobody is addressed twice.
  if (destinatario.isEmpty()) {
    if (!cc.isEmpty()) {
      destinatario = cc;
      cc.clear();
    } else {
      destinatario = cco;
      cco.clear();
    }
  }
  const QString registro = c.registroTexto();
  const QString chaveXml = chaveDoXmlEmail(xmlDestinatario);

  // The PDF the other delivery types attach (only a real key names a file).
  if (c.ArquivoPDF.isEmpty()) {
    // This runs outside the try block below, so an invalid key reaches the caller as an exception
    // and is not recorded in the context. A PDF already named in the context is used as it is and
    // skips this block.
    if (!chave44Email(chaveXml)) throw ERobo("Chave de acesso inválida no XML do destinatário: " + chaveXml);
    const fs::path pdf = home() / "PDF" / s(chaveXml + ".pdf");
    fs::create_directories(pdf.parent_path());
    c.ArquivoPDF = QString::fromStdString(pdf.string());
    form_.qbkNFe1->ExportarDANFE(s(chaveXml), s(xmlDestinatario), s(proc_.ArquivoModelo), 1, pdf.string(), false);
  }

  if (par.tipoEmail != ParametrosPagina::TipoEmail::Padrao) {
    const fs::path xml = fb::resolveNoCase(home() / "XmlDestinatario" / s(chaveXml + "-nfe.xml"));
    // These types receive the file contents as Base64 text, which the "S" flag records. A true
    // result ends the method even when delivery failed, because the failure is already in the
    // context.
    if (EnviarEmailPorTipo(&c, destinatario.trimmed(), cc.trimmed(), "S", corpo,
                           ArquivoParaBase64(fb::toPosixPath(s(c.ArquivoPDF))), ArquivoParaBase64(xml),
                           "Nota Fiscal " + c.ChaveAcesso, par.assuntoEmail))
      return {};
  }

  const bool paralelo = par.envioParalelo;
  const QString tipo = paralelo ? "Paralelo" : "Sequencial";
  try {
    QString chave;
    // Types 2, 4 and 5 take the key from the contingency XML, and 1, 6 and 7 from the recipient's
    // XML. Another type, such as 3, leaves the key empty and ends with the text below.
    switch (c.TipoEmissao) {
      case 1: case 6: case 7: chave = chaveDoXmlEmail(xmlDestinatario); break;
      case 2: case 4: case 5: chave = chaveDoXmlEmail(c.XmlContingencia); break;
      default: break;
    }
    if (chave.isEmpty()) return QString("sem chave de acesso no XML da nota (tipo de emissão %1)").arg(c.TipoEmissao);
    // The component sends no e-mail without a body: said with the setting and its file.
    if (corpo.isEmpty()) throw ERobo(MensagemVazia());
    // Resolved outside the loop, so an error in the port setting goes straight to the outer
    // handler and is not retried.
    const int porta = PortaSmtp(par);
    const int n = QuantidadeTentativasEmail();
    for (int i = 1; i <= n; ++i) {
      try {
        // Success is assumed before each attempt and replaced only when the last one fails. The
        // test after the loop relies on this.
        c.StatusEmail = situacao::EmailEnviado;
        // The component's settings are shared with the test button, so each attempt writes all the
        // fields it depends on again.
        fb::nfe::TqbkEmailSettings& e = form_.qbkNFe1->EmailSettings();
        e.SetConteudoHtml(par.corpoHtml);
        e.SetAutenticacao(par.requerAutenticacao);
        e.SetAssunto(s(par.assuntoEmail));
        e.SetMensagem(s(corpo));
        e.SetEmailRemetente(s(par.emailRemetente));
        e.SetEmailDestinatario(s(destinatario.trimmed()));
        e.SetCC(s(cc.trimmed()));
        e.SetCCo(s(cco.trimmed()));
        e.SetServidorSmtp(s(par.servidorSmtp));
        e.SetPorta(porta);
        e.SetUsuario(s(par.usuarioEmail));
        e.SetSenha(s(par.senhaEmail));

        // The job carries its own set of values, including the Microsoft credentials, so a queued
        // send does not depend on later changes to the component's settings.
        RNFeEmailSettings job;
        job.CC = s(cc.trimmed());
        job.CCo = s(cco.trimmed());
        job.Porta = porta;
        job.Senha = s(par.senhaEmail);
        job.Usuario = s(par.usuarioEmail);
        job.Assunto = s(par.assuntoEmail);
        job.Mensagem = s(corpo);
        job.Autenticacao = par.requerAutenticacao;
        job.ConteudoHtml = par.corpoHtml;
        job.ServidorSmtp = s(par.servidorSmtp);
        job.EmailRemetente = s(par.emailRemetente);
        job.EmailDestinatario = s(destinatario.trimmed());
        job.UrlToken = s(par.urlToken);
        job.Scope = s(par.scope);
        job.Locatario = s(par.locatario);
        job.ClientId = s(par.clientId);
        job.ClientSecret = s(par.clientSecret);
        job.NomeArquivo = s("Nota Fiscal " + c.ChaveAcesso);
        job.CaminhoPDF = s(c.ArquivoPDF);
        job.ArquivoXML = (home() / "XMLDestinatario" / s(chave + ".XML")).string();

        LogEnviosEmail(registro + " | Envio iniciado | Tipo : " + tipo);
        if (paralelo) {
          if (!chave44Email(chave)) throw ERobo("Chave de acesso inválida: " + chave);
          const QString modelo = QString::fromStdString(fs::path(s(proc_.ArquivoModelo)).filename().string());
          // The attempt count goes with the job. On this route the surrounding loop repeats only a
          // failure to hand the job over, not a failed delivery.
          fila_->IniciarJob(chave, job, n, registro, modelo, {registroNfe, emailNota});
        } else {
          form_.qbkNFe1->AnexarDanfePDF = true;
          form_.qbkNFe1->EnviarNotaDestinatario(s(chave), std::string(), std::string());
          LogEnviosEmail(registro + " | Email enviado com sucesso");
        }
        // Leaves the attempt loop after the first success.
        break;
      } catch (const std::exception& ex) {
        const QString m = QString::fromUtf8(ex.what());
        // With three attempts, the first two failures are only logged, and the third sets the
        // error and the failed status. The next attempt follows at once, without a pause.
        if (i < n) {
          LogEnviosEmail(registro + " | Erro : " + m + " | Tipo : " + tipo);
        } else {
          proc_.LogFalha(c, " ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO:" + m + NomeClasseExcecao(ex));
          c.ErroEmail = m;
          c.StatusEmail = situacao::EmailFalhou;
        }
      }
    }
    if (c.StatusEmail == situacao::EmailEnviado) {
      if (paralelo) {
        // Not sent yet: the note is told when the server has answered the mail program.
        c.EmailParalelo = true;
        // Replaces the sent status set in the loop, because at this point the job has only been
        // queued.
        c.StatusEmail = situacao::EmailPendente;
        form_.adicionarTela("Iniciado processo envio de e-mail paralelo");
      } else {
        c.EmailEntregue = true;
        form_.adicionarTela("Enviado E-Mail com XML e DANFE para o Destinatário");
      }
    }
  } catch (const std::exception& ex) {
    const QString m = QString::fromUtf8(ex.what());
    proc_.LogFalha(c, " Erro ao Enviar E-Mail." + m);
    c.ErroEmail = m;
    c.StatusEmail = situacao::EmailFalhou;
  }
  return {};
}

// The result says whether the configured type took the message, not whether it was delivered;
// false sends the caller on to SMTP. The context may be null, as from the test button, and the
// outcome then shows only in the logs and on the screen.
bool TEmailNFe::EnviarEmailPorTipo(ContextoComando* c, const QString& destinatario, const QString& cc,
                                   const QString& base64, const QString& corpo, const QString& pdf, const QString& xml,
                                   const QString& nomeArquivo, const QString& assunto) {
  const ParametrosPagina par = form_.parametros();
  auto falhou = [&](const QString& erro) {
    if (!c) return;
    c->ErroEmail = erro;
    c->StatusEmail = situacao::EmailFalhou;
  };
  switch (par.tipoEmail) {
    case ParametrosPagina::TipoEmail::Padrao:
      return false;
    case ParametrosPagina::TipoEmail::Nimbra: {
      // The row holds one address field, so the copies are appended to the recipient with a
      // semicolon.
      const QString email = cc.trimmed().isEmpty() ? destinatario : destinatario + ";" + cc;
      try {
        form_.Servidor.executar(sql_impressao::envioXmlPdf(), {email, nomeArquivo, xml, pdf, base64});
        LogEnviosEmail("PDF e XML gravado no banco. Arquivo: " + nomeArquivo);
        // Delivered here means that the row was stored. StatusEmail is not changed on success.
        if (c) c->EmailEntregue = true;
      } catch (const std::exception& ex) {
        const QString m = QString::fromUtf8(ex.what());
        LogEnviosEmail("Erro ao gravar PDF E xml no banco. Arquivo: " + nomeArquivo + " - ERRO: " + m);
        falhou(m);
      }
      return true;
    }
    case ParametrosPagina::TipoEmail::Microsoft: {
      QString erro;
      // A token is requested only once the stored one has expired. If one obtained at 10:00 has
      // ExpiraEm 3600, calls before 11:00 reuse it.
      if (QDateTime::currentDateTime() >= expiracaoToken) {
        LogEnviosEmail("Gerando Token Microsoft.");
        TMicrosoftTokenRequest pedido;
        pedido.log = [this](const QString& m) { LogEnviosEmail(m); };
        const TMicrosoftTokenGetData t =
            pedido.Executar(par.urlToken, par.scope, par.clientSecret, par.clientId, par.locatario);
        erro = t.Erro;
        tokenMicrosoft = t.Token;
        expiracaoToken = QDateTime::currentDateTime().addSecs(t.ExpiraEm);
      }
      if (!erro.isEmpty()) {
        form_.adicionarTela(erro);
        LogEnviosEmail(erro);
        falhou(erro);
        return true;
      }
      // The error text belongs to this call alone, so a stored empty token whose expiry is still
      // ahead would pass the test above. This one stops it.
      if (tokenMicrosoft.isEmpty()) {
        falhou("Sem token da Microsoft.");
        return true;
      }
      LogEnviosEmail("Iniciando envio de email pela Microsoft.");
      TMicrosoftListaEmails lista;
      // Recipients and copies go into a single list, so the service receives them all alike.
      for (const QString& e : enderecos(destinatario) + enderecos(cc)) lista.Adicionar(e);
      TMicrosoftListaArquivos anexos;
      anexos.Adicionar(nomeArquivo + ".xml", xml);
      anexos.Adicionar(nomeArquivo + ".pdf", pdf);
      TMicrosoftEmailRequest envio;
      envio.log = [this](const QString& m) { LogEnviosEmail(m); };
      const TMicrosoftEmailGetData r = envio.Executar(par.urlEmail, tokenMicrosoft, par.corpoHtml, anexos, lista, corpo,
                                                      assunto, par.emailRemetente);
      if (!r.Erro.isEmpty()) {
        form_.adicionarTela(r.Erro);
        LogEnviosEmail(r.Erro);
      }
      // HTTP 202 means accepted for processing, and no other code counts as sent. A 200 without an
      // error text would be recorded as a failure reading "HTTP 200".
      if (r.CodigoHttp == 202) {
        for (int i = 0; i < lista.Quantidade(); ++i) {
          form_.adicionarTela("Email enviado com sucesso para " + lista.Item(i));
          LogEnviosEmail("Email enviado com sucesso para " + lista.Item(i));
        }
        if (c) {
          c->StatusEmail = situacao::EmailEnviado;
          c->EmailEntregue = true;
        }
      } else {
        falhou(r.Erro.isEmpty() ? "Erro no envio pela Microsoft: HTTP " + QString::number(r.CodigoHttp) : r.Erro);
      }
      return true;
    }
  }
  // Reached only by a type value without a case above; the caller then goes on to SMTP.
  return false;
}

// Tries the configured delivery with an address typed by the user, the sender's own being
// suggested. Non-standard types go through the shared dispatcher; otherwise the SMTP settings are
// tested first and a chosen XML is sent afterwards.
void TEmailNFe::Button8Click() {
  const ParametrosPagina par = form_.parametros();
  const QString endereco =
      form_.perguntarTexto("Informe Email Destinatario", "Email Destinatario", par.emailRemetente.trimmed());
  if (endereco.isEmpty()) return;
  auto nomeArquivo = [&] {
    return form_.perguntarTexto("Informe Nome Arquivo", "Nome Arquivo xml da pasta XmlDestinatario", QString());
  };
  if (par.tipoEmail != ParametrosPagina::TipoEmail::Padrao) {
    const QString nome = nomeArquivo();
    const QString caminho = QString::fromStdString((home() / "XmlDestinatario" / s(nome)).string());
    // No context is given, and "N" marks that the XML argument is a path and not Base64 content.
    // The PDF is left empty.
    if (EnviarEmailPorTipo(nullptr, endereco, QString(), "N", "Teste de envio de email", QString(), caminho, nome,
                           "Teste de envio de email"))
      return;
  }
  int porta = 0;
  try {
    porta = PortaSmtp(par);
  } catch (const std::exception& ex) {
    // The error is shown here so that it does not escape from the button's handler.
    form_.mostrarMensagem(form_.windowTitle(), QString::fromUtf8(ex.what()));
    return;
  }
  fb::nfe::TqbkNFe& nfe = *form_.qbkNFe1;
  fb::nfe::TqbkEmailSettings& e = nfe.EmailSettings();
  e.SetServidorSmtp(s(par.servidorSmtp));
  e.SetPorta(porta);
  e.SetAutenticacao(par.requerAutenticacao);
  e.SetTimeOut(60000);
  e.SetEmailRemetente(s(par.emailRemetente));
  e.SetUsuario(s(par.usuarioEmail));
  e.SetSenha(s(par.senhaEmail));
  e.SetEmailDestinatario(s(endereco));
  // Both copy fields are emptied because the shared settings may still hold the addresses of the
  // last note sent, which would otherwise receive the test.
  e.SetCC(std::string());
  e.SetCCo(std::string());
  e.SetAssunto(s(par.assuntoEmail));
  e.SetMensagem(s(par.mensagemEmail));
  e.SetConteudoHtml(par.corpoHtml);
  // Tested before the server is contacted, since the component sends no e-mail without a body.
  if (par.mensagemEmail.isEmpty()) {
    form_.mostrarMensagem(form_.windowTitle(), MensagemVazia());
    return;
  }
  // An empty text means that the configuration passed; otherwise it is the error to show.
  const QString erro = QString::fromStdString(nfe.TestarEmailConfig());
  if (!erro.isEmpty()) {
    form_.mostrarMensagem(form_.windowTitle(), erro);
    return;
  }
  form_.mostrarMensagem(form_.windowTitle(), "Testa Email Validado.");
  nfe.SetDiretorioXmlDestinatario((home() / "XmlDestinatario").string() + "/");
  const QString nome = nomeArquivo();
  // A blank name ends the test here, with the configuration checked but no note sent.
  if (nome.trimmed().isEmpty()) return;
  nfe.EnviarNotaDestinatarioAnexos(std::string(), (home() / "XmlDestinatario" / s(nome)).string(), std::string());
}

// Lines are separated by line feeds because the button below splits the text on them to print it.
QString AssinaturaHtmlModelo() {
  return "<table style=\"font-family: Arial, sans-serif; font-size: 12px; color: #333333;\">\n"
         "  <tr><td style=\"font-weight: bold; font-size: 14px;\">Departamento Fiscal</td></tr>\n"
         "  <tr><td>Empresa Exemplo Ltda.</td></tr>\n"
         "  <tr><td>Telefone: (11) 0000-0000</td></tr>\n"
         "  <tr><td>E-mail: fiscal@empresa.example</td></tr>\n"
         "</table>";
}

// Prints the signature sample on the screen so that it can be copied into the message field. Memo2
// is cleared between the first flush and the new lines, and the second flush comes before the
// switch to the first tab; keep that order.
void TEmailNFe::Button9Click() {
  form_.descarregarTela();
  form_.Memo2->clear();
  form_.adicionarLinhaTela("Modelo Assinatura basta colocar no campo \"Mensagem do EMail\" e flegar conteudo HTML");
  form_.adicionarLinhaTela(QString());
  for (const QString& l : AssinaturaHtmlModelo().split('\n')) form_.adicionarLinhaTela(l);
  form_.descarregarTela();
  form_.PageControl1->setCurrentIndex(0);
}

}  // namespace robo

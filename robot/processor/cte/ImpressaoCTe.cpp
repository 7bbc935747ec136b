// The DACTE printing and the CT-e's e-mail, and their installation.
#include "robot/processor/cte/ImpressaoCTe.h"

#include "common/Paths.h"
#include "fiscal/cte/qbkCTe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/cte/ProcessarCTe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/processor/shared/SqlEmpresa.h"
#include "robot/processor/shared/PdfBanco.h"

#include <QByteArray>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

// Trims the short columns (emission type, address, CNPJ, printed number). The stored XML is read
// with toString() instead, so the document reaches the component exactly as it was saved.
QString textoImpressao(const QVariant& v) { return TextoColuna(v).trimmed(); }

// The issuer number the designer's DACTE item falls back on (check digits valid) when company 1
// has none.
const QString kCnpjEmissorExemplo = "11222333000181";

// A CT-e header row that exists: its number is above 0.
bool cteConhecido(const QVariant& registro) { return textoImpressao(registro).toDouble() > 0; }

}  // namespace

// Only references are kept, so the form, the workflow and the e-mail object must outlive this one.
// form.Processador is dereferenced here and must already be set.
TImpressaoCTe::TImpressaoCTe(TFAgente& form, TFluxoCTe& cte, IEnvioEmail& email)
    : form_(form), cte_(cte), email_(email), proc_(*form.Processador) {}

void TImpressaoCTe::tela(const QString& textoImpressao) { form_.adicionarLinhaTela(dataHoraLog() + textoImpressao); }

// Registro 4711 without a complete key gives "000000000004711-cte.PDF"; an empty registro counts
// as "0" and gives fifteen zeros. A number that already has 15 digits or more is not cut.
fs::path TImpressaoCTe::arquivoPdf(const QString& chave, const QVariant& registro) const {
  QString nome = chave;
  if (!ChaveAcesso44(chave)) {
    nome = db::textoNumero(registro);
    if (nome.isEmpty()) nome = "0";
    if (nome.size() < 15) nome = CompletarZeros(nome, 15);
  }
  return form_.inicio().home / "PDF" / s(nome + "-cte.PDF");
}

std::string TImpressaoCTe::gabarito() const {
  const QString g = form_.parametros().gabaritoDacte.trimmed();
  if (g.isEmpty()) return std::string();
  // An absolute path is used as it stands and only a relative one is put under the home. Whether
  // the file exists is not checked here.
  const fs::path p(fb::toPosixPath(s(g)));
  return (p.is_relative() ? form_.inicio().home / p : p).string();
}

void TImpressaoCTe::ImprimirCTe(ContextoComando& c, const QString& impressora, const QString& xml,
                                const QString& numero, const QVariant& registro) {
  (void)numero;
  // Reset before the setting is tested, so a command with printing switched off does not carry an
  // older error flag. The PDF name is not reset here: ReimprimirCTe and the issue's final step
  // clear it before they call.
  c.ErroImpressao = false;
  if (!form_.parametros().emitirDacte) return;
  fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
  // Every emission type is printed: only authorised CT-e (and their stored XML) come here.
  try {
    tela(" Preparando Impressão da DACTE");
    const QString nome = impressora.trimmed();
    if (nome.toUpper() != "PDF") {
      // An unknown printer is an outcome, not an exception: only the status records it, and
      // ErroImpressao stays false.
      if (form_.ImpressoraDoRobo(nome)) {
        tela(" Emissão da DACTE em: " + nome);
        cte.ImprimirDACTE(s(xml), gabarito(), s(nome));
        proc_.StatusImpressao = situacao::Impressa;
      } else {
        tela(" Impressora não Encontradda " + nome);
        proc_.StatusImpressao = situacao::ImpressoraNaoEncontrada;
      }
    } else {
      tela(" Emissão da DACTE em PDF");
      // The name comes from the command's key, not from `xml`, so callers set c.ChaveAcesso from
      // the document first. Without a complete key the registro names the file.
      const fs::path pdf = arquivoPdf(c.ChaveAcesso, registro);
      fs::create_directories(pdf.parent_path());
      cte.ExportarDACTEParaPDF(s(xml), gabarito(), pdf.string(), 1);
      // Named only once written: the caller stores what it names.
      c.ArquivoPDF = QString::fromStdString(pdf.string());
      proc_.StatusImpressao = situacao::Impressa;
    }
  } catch (const std::exception& ex) {
    // Failures of the component and of the folder creation both end here, so a CT-e already
    // authorised is not undone by a print error.
    proc_.FalhaImpressao(c, " Erro ao Tentar Imprimir " + erro(ex));
  }
}

void TImpressaoCTe::EnviarEmailCTe(ContextoComando& c, const QString& email, const QString& xml) {
  // Cleared before the early return: with e-mail switched off or no address, the caller finds no
  // error and nothing delivered. StatusEmail is left alone, so callers set it to pending
  // beforehand.
  c.ErroEmail.clear();
  c.EmailEntregue = false;
  const ParametrosPagina par = form_.parametros();
  if (!par.enviarEmailCTe || email.trimmed().isEmpty()) return;
  tela(" Enviando E-Mail com XML e DACTE para o Destinatário");
  fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
  // Sets the error text and the failed status together. ReenviarEmailCTe tests the error text
  // first, so a failure path that left it empty would not be treated as a failure there.
  const auto falhou = [&](const QString& textoImpressao, const QString& mensagem) {
    proc_.LogFalha(c, textoImpressao);
    c.ErroEmail = mensagem;
    c.StatusEmail = situacao::EmailFalhou;
  };
  try {
    // Only a complete key names the files the e-mail reads and writes.
    const QString chave = ChaveDoCTe(xml);
    // Thrown inside the try, so a bad key becomes an ordinary e-mail failure in the command
    // instead of leaving the routine.
    if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida para o e-mail do CT-e: " + chave);

    if (par.tipoEmail != ParametrosPagina::TipoEmail::Padrao) {
      // The other delivery types take the XML and the DACTE as Base64: the DACTE printed to PDF,
      // else exported now.
      fs::path pdf = fb::toPosixPath(s(c.ArquivoPDF));
      // A PDF exported by the print step is reused. After printing on paper the name is empty, and
      // a file may have been deleted since; both cases export a new one. The empty registro passed
      // below does no harm, because the key was checked above.
      if (c.ArquivoPDF.isEmpty() || !fs::exists(pdf)) {
        pdf = arquivoPdf(chave, QVariant());
        fs::create_directories(pdf.parent_path());
        cte.ExportarDACTEParaPDF(s(xml), gabarito(), pdf.string(), 1);
        c.ArquivoPDF = QString::fromStdString(pdf.string());
      }
      const QString xml64 = QString::fromLatin1(xml.toUtf8().toBase64());
      // True ends the routine without a status being set here, so the caller judges by what the
      // command holds. False falls through to the component's own sending below.
      if (email_.EnviarEmailPorTipo(&c, email.trimmed(), QString(), "S", "Enviado DACTE.",
                                    IEnvioEmail::ArquivoParaBase64(pdf), xml64, "DACTE " + chave,
                                    "DACTE E XML DO DESTINATÁRIO"))
        return;
    }

    ConfigurarEmailCTe(cte, par, "DACTE E XML DO DESTINATÁRIO", email);
    const int tentativas = email_.QuantidadeTentativasEmail();
    // With 3 attempts, failures 1 and 2 are dropped and the next attempt follows at once; the
    // third is reported. The return after it matters, since the lines below the loop would
    // overwrite the failure with the sent status.
    for (int i = 1; i <= tentativas; ++i) {
      try {
        cte.EnviarConhecimentoTomador(s(chave), std::string(), std::string());
        break;
      } catch (const std::exception& ex) {
        if (i < tentativas) continue;
        falhou(" ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO:" + erro(ex) + NomeClasseExcecao(ex), erro(ex));
        return;
      }
    }
    tela(" Enviado E-Mail com XML e DACTE para o Destinatário");
    c.StatusEmail = situacao::EmailEnviado;
    c.EmailEntregue = true;
  } catch (const std::exception& ex) {
    falhou(" Erro ao Enviar E-Mail." + erro(ex), erro(ex));
  }
}

void TImpressaoCTe::gravarCabecalho(const QString& sql, const QVariantList& params) {
  QString ultima;
  // The callback keeps only the latest message, which becomes the exception's text when every
  // attempt has failed. The pause is the issue workflow's own setting, so changing it there
  // changes it here too.
  if (!proc_.GravarComTentativas([&] { form_.Servidor.executar(sql, params); },
                                 [&](const QString& m) { ultima = m; }, 5, cte_.pausaGravacaoMs))
    throw ERobo(ultima);
}

// ----------------------------------------------------------------------------- REIMPRIMIR_CTE

void TImpressaoCTe::ReimprimirCTe(ContextoComando& c) {
  // Printing and storing the PDF have separate try blocks, so each failure is logged under its own
  // text. The outer block covers reading the queue row, and no std::exception passes it.
  db::Conexao& b = form_.Servidor;
  proc_.ArquivoXmlDestinatario.clear();
  try {
    proc_.MostrarStatus(c, "Processando Reimpressão de CTe - Registro:" + c.registroTexto());
    tela(" Verificando registro de Reimpressao.");
    // The join can return several rows for one queue entry, newest XML first; only row 0 is used.
    const db::Resultado r = b.consultar(sql_impressao_cte::reimpressao(b.dialeto()), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Reimpressão de NFe não encontrada");
      return;
    }
    auto col = [&](const QString& nome) { return r.valor(0, nome); };
    const QVariant registro = col("REGISTRO_CTE");
    // The storing step below goes by this name. One left from an earlier document would be written
    // into this CT-e's header.
    c.ArquivoPDF.clear();
    c.ErroImpressao = false;
    try {
      // The CT-e's own emission type sets the component up (the print type is no emission type).
      c.TipoEmissao = textoImpressao(col("TIPO_EMISSAO")).toInt();
      const QString xml = col("CONTEUDO").toString();
      c.ChaveAcesso = ChaveDoCTe(xml);
      tela(" Capturando Chave CT-e. " + c.ChaveAcesso);
      tela(" Configurando Componente CT-e.");
      // The component is shared with the issue workflow and may still be set up for another
      // company or emission type, so this has to come before printing.
      cte_.ConfigurarCTe(c, col("EMPRESA"), c.TipoEmissao, textoImpressao(col("XML_CNPJ_95")));
      tela(" Enviando para Impressao CT-e.");
      ImprimirCTe(c, col("IMPRESSORA").toString(), xml, textoImpressao(col("XML_nCT_12")), registro);
    } catch (const std::exception& ex) {
      proc_.LogFalha(c, " Erro ao Tentar Re-Imprimir " + erro(ex));
    }
    try {
      // A print on paper leaves the name empty, so the header, including its print status, is
      // updated only when a PDF was made without error.
      if (!c.ArquivoPDF.isEmpty() && !c.ErroImpressao) {
        tela("Gravando PDF no BD");
        gravarCabecalho(sql_impressao_cte::pdfReimpressao(),
                        {arquivoPdfBanco(fb::toPosixPath(s(c.ArquivoPDF)), b.tipo()), registro});
      }
    } catch (const std::exception& ex) {
      proc_.LogFalha(c, " Falha ao Gravar PDF na Base " + erro(ex));
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Erro ao Abrir Registro de Re-Impressão " + erro(ex));
  }
}

// ----------------------------------------------------------------------------- REENVIAREMAIL_CTE

void TImpressaoCTe::ReenviarEmailCTe(ContextoComando& c) {
  // The inner try records a failure in the CT-e's log and header. The outer one takes what goes
  // wrong outside it, such as the query or the posting of the log, and what the inner handler
  // itself throws.
  db::Conexao& b = form_.Servidor;
  proc_.MostrarStatus(c, "Re-Envio de E-mail da CTe");
  QVariant registro;
  // Captures `registro` by reference: until the row is read it is null and nothing is updated. The
  // write can throw, and each enclosing handler then tries again, so a failed send may go through
  // three rounds of up to five attempts.
  const auto falhaEmail = [&] {
    if (!cteConhecido(registro)) return;
    tela(" ERRO: E-mail enviado.");
    gravarCabecalho(sql_impressao_cte::falhaEmail(), {registro});
  };
  try {
    const db::Resultado r = b.consultar(sql_impressao_cte::reenvioEmail(b.dialeto()), {c.registroValor()});
    if (r.vazio()) {
      proc_.MostrarStatus(c, "Não a Registro para Re-Envio de E-mail da CTe");
      return;
    }
    auto col = [&](const QString& nome) { return r.valor(0, nome); };
    registro = col("REGISTRO_CTE");
    c.TipoEmissao = textoImpressao(col("TIPO_EMISSAO")).toInt();
    const QString xml = col("CONTEUDO").toString();
    const QString email = textoImpressao(col("EMAIL"));
    const QString etapa = "Envio da DACTE e XML Destinatário por e-mail";
    TLogFamilia log(logs_familia::CTE_Log);
    try {
      // 1. The stored XML beside the robot's recipient files (only a complete key names a file).
      const QString chave = ChaveDoCTe(xml);
      if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida no XML do CT-e: " + chave);
      c.ChaveAcesso = chave;
      const fs::path home = form_.inicio().home;
      // An existing folder is used whatever the case of its name; otherwise a case-sensitive file
      // system could end up with two.
      const std::optional<fs::path> achada = fb::findInFolderNoCase(home, "XmlDestinatario");
      const fs::path pasta = achada ? *achada : home / "XmlDestinatario";
      fs::create_directories(pasta);
      fb::writeFileAtomic(pasta / s(chave + ".XML"), s(xml));
      // 2. The log step is the CT-e's.
      proc_.MostrarStatus(c, "Processando CTe - Registro:" + textoImpressao(registro) + " -> Enviando e-mail para Destinatário");
      proc_.IncluirLog(c, log, registro, etapa);
      tela(" Configurando componente CT-e.");
      // Has to precede the reading of the taker folder below, which is asked of the component as
      // set up for this company.
      cte_.ConfigurarCTe(c, col("EMPRESA"), c.TipoEmissao, textoImpressao(col("XML_CNPJ_95")));
      // The component mails what the taker folder holds: the stored XML when it has none.
      const fs::path tomador = fb::toPosixPath(form_.qbkCTe1->DiretorioXmlTomadorServico());
      // Either name, in any case, counts as present and that file is left untouched. The stored
      // XML is written only when both are missing.
      if (!fb::findInFolderNoCase(tomador, s(chave + ".xml")) && !fb::findInFolderNoCase(tomador, s(chave + "-cte.xml"))) {
        fs::create_directories(tomador);
        fb::writeFileAtomic(tomador / s(chave + "-cte.xml"), s(xml));
      }
      tela(" Iniando rotina e envio de E-mail CT-e.");
      // 3.
      c.ArquivoPDF.clear();
      // Both resets guard against leftovers: an old PDF name could attach another document's
      // DACTE, and an old sent status would be taken for success below.
      c.StatusEmail = situacao::EmailPendente;
      EnviarEmailCTe(c, email, xml);
      // 4. Nothing sent is never recorded as sent.
      if (!c.ErroEmail.isEmpty()) {
        proc_.GravarLogErro(c, log, c.ErroEmail);
        falhaEmail();
      } else if (c.StatusEmail == situacao::EmailEnviado || c.EmailEntregue) {
        // Either sign is enough: the sent status or the handed-over flag.
        tela(" E-mail enviado.");
        proc_.GravarLog(c, log, "E-MAIL ENVIADO", email);
      } else {
        tela(" E-mail não enviado: envio de e-mail do CT-e desligado ou destinatário vazio.");
        // Nothing was attempted, so the open log row is dropped and the header keeps its e-mail
        // status.
        log.descartar();
      }
    } catch (const std::exception& ex) {
      proc_.LogFalha(c, " ERRO AO Salvar o conteudo do Re-Envio de E-Mail - ERRO:" + erro(ex));
      // The failure may come before the log row was opened, for example on an invalid key. One is
      // opened then, so that the error has a row to go into.
      if (!log.pendente()) proc_.IncluirLog(c, log, registro, etapa);
      proc_.GravarLogErro(c, log, erro(ex));
      falhaEmail();
    }
    if (log.pendente()) proc_.PostarLogOuMostrar(c, log);
  } catch (const std::exception& ex) {
    // A second failure of the header write is swallowed so that the original error is still logged
    // and nothing leaves the section.
    try {
      falhaEmail();
    } catch (const std::exception&) {
    }
    proc_.LogFalha(c, " Falha ao Abrir Tabela de Reenvio de Email " + erro(ex));
  }
}

// ----------------------------------------------------------------------------- SQL

namespace sql_impressao_cte {

namespace {
// The inner joins give one row per log entry of the CT-e, and none when its log or header is
// missing. Callers therefore filter on B.STATUS and sort. `colunasFila` goes into the statement as
// text and needs the A. prefix on its columns.
QString documento(const db::SqlDialeto& d, const QString& colunasFila, const QString& fila) {
  return "SELECT A.REGISTRO_CTE, B.CONTEUDO AS CONTEUDO, " + colunasFila +
         ", C.XML_nCT_12, C.XML_tpEmis_15 AS TIPO_EMISSAO, C.XML_cCT_6, C.EMPRESA, C.XML_CNPJ_95, C.XML_tpImp_14 "
         "FROM " +
         d.semBloqueio(fila, "A") + " JOIN " + d.semBloqueio("CTE_LOG", "B") +
         " ON B.REGISTRO_CTE = A.REGISTRO_CTE JOIN " + d.semBloqueio("CTE_CABECALHO", "C") +
         " ON C.REGISTRO_CTE = A.REGISTRO_CTE";
}
}  // namespace

// The newest recipient XML of the CT-e (a CT-e queried again has more than one).
QString reimpressao(const db::SqlDialeto& d) {
  return documento(d, "A.IMPRESSORA", "CTE_REIMPRESSAO") +
         " WHERE A.REIMPRESSAO = ? AND B.STATUS = 'XML DO DESTINATARIO' ORDER BY B.REGISTRO_CTE_ERRO DESC";
}
QString pdfReimpressao() { return "UPDATE CTE_CABECALHO SET PDF = ?, STATUS_IMPRESSAO = 12 WHERE REGISTRO_CTE = ?"; }
QString reenvioEmail(const db::SqlDialeto& d) {
  // With recipient XML rows 10 and 25 in the log, the descending order puts 25 first, and the
  // section reads only that one.
  return documento(d, "A.OBSERVACAO, A.EMAIL", "CTE_REENVIO_EMAIL") +
         " WHERE B.STATUS = 'XML DO DESTINATARIO' AND A.REENVIO_EMAIL = ? ORDER BY B.REGISTRO_CTE_ERRO DESC";
}
QString falhaEmail() { return "UPDATE CTE_CABECALHO SET STATUS_EMAIL = 13 WHERE REGISTRO_CTE = ?"; }
QStringList todas(const db::SqlDialeto& d) { return {reimpressao(d), pdfReimpressao(), reenvioEmail(d), falhaEmail()}; }

}  // namespace sql_impressao_cte

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TImpressaoCTe> InstalarImpressaoCTe(TFAgente& form, std::shared_ptr<TFluxoCTe> cte,
                                                    std::shared_ptr<IRecursosImpressao> recursos) {
  // The printing object refers to the workflow by plain reference while the workflow's hooks own
  // the printing object. A shared pointer back would form a cycle and neither would be freed, so
  // something else must keep the workflow alive.
  auto impressao = std::make_shared<TImpressaoCTe>(form, *cte, recursos->EnvioEmail());
  // The hooks hold what they were given too: its e-mail object sends for them.
  cte->ImprimirCTe = [impressao, recursos](ContextoComando& c, const QString& p, const QString& xml, const QString& n,
                                      const QVariant& r) { impressao->ImprimirCTe(c, p, xml, n, r); };
  cte->EnviarEmailCTe = [impressao, recursos](ContextoComando& c, const QString& email, const QString& xml) {
    impressao->EnviarEmailCTe(c, email, xml);
  };
  // The designer's DACTE item: the component set up for company 1, then the DACTE layouts of the
  // version's templates folder over the chosen CT-e.
  if (ItensEditorModelos* editor = recursos->EditorModelos()) {
    // The weak pointer keeps the editor from prolonging the workflow's life; once the workflow is
    // gone, the menu item raises an error. The form is held as a raw pointer and must outlive the
    // editor.
    std::weak_ptr<TFluxoCTe> f = cte;
    TFAgente* janela = &form;
    editor->EditarModeloDACTE = [f, janela](const std::string& xml) {
      const auto fluxo = f.lock();
      if (!fluxo) throw ERobo("CT-e não instalado nesta versão do robô");
      QString cnpj;
      try {
        db::Conexao& b = janela->Servidor;
        const db::Resultado r = b.consultar(sql_empresa::cnpj(b.dialeto()), {1});
        if (!r.vazio()) cnpj = TextoColuna(r.valor(0, "CNPJ")).trimmed();
      } catch (const std::exception&) {
        // No database: the sample number.
      }
      // A missing company, a failed query and any number not exactly 14 characters long all end
      // with the sample number, so the editor opens without a database too.
      if (cnpj.size() != 14) cnpj = kCnpjEmissorExemplo;
      ContextoComando c;
      // Uses a fresh command that belongs to no queue row, with company 1 and emission type 1.
      fluxo->ConfigurarCTe(c, 1, 1, cnpj);
      fb::cte::TqbkCTe& componente = *janela->qbkCTe1;
      // A version setting of "vm200" leads to CTE/Templates/2.00/Dacte under the home; an empty or
      // unknown one falls back to 3.00.
      const fs::path pasta = janela->inicio().home / "CTE" / "Templates" /
                             s(VersaoCTePorTexto(janela->parametros().versaoCTe).versao) / "Dacte";
      componente.DacteSettings().ModeloRetrato = fb::resolveNoCase(pasta / "Retrato.rtm").string();
      componente.DacteSettings().ModeloPaisagem = fb::resolveNoCase(pasta / "Paisagem.rtm").string();
      componente.EditarModeloDACTE(xml, std::string());
    };
  }
  TProcessadorComandos& p = *form.Processador;
  // The handlers hold shared pointers, so the printing object and its e-mail resources live as
  // long as the processor keeps the sections, even if the caller drops the returned pointer.
  p.registrarSecao({"REIMPRIMIR_CTE"}, [impressao, recursos](ContextoComando& c) { impressao->ReimprimirCTe(c); });
  p.registrarSecao({"REENVIAREMAIL_CTE"}, [impressao, recursos](ContextoComando& c) { impressao->ReenviarEmailCTe(c); });
  return impressao;
}

}  // namespace robo

#include "robot/processor/cle/ProcessarCLe.h"

#include "common/xml/XmlOutside.h"
#include "fiscal/cle/qbkCLe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/uExtracaoTexto.h"

#include <QDateTime>
#include <QThread>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

QString texto(const QVariant& v) { return TextoColuna(v); }

// A cover key names a file: only a whole key of digits counts.
bool chaveValida(const QString& chave) {
  if (chave.isEmpty()) return false;
  for (const QChar ch : chave)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// The log row of a cover about to leave, and the row that says a cover is sent again after a
// send whose answer was lost.
const QString kEnvioCapa = "Envio da Capa";
const QString kReenvioCapa = "Reenvio da Capa";
const QString kEtapaEnvio = "XML Enviado Sefaz";
// The rows of an authorised answer, of its printing and of the cover as built, and the row that
// says the batch's cover was authorised before this run.
const QString kCapaAutorizada = "CL-e Autorizada";
const QString kCapaImpressa = "XML IMPRESSO";
const QString kXmlMontado = "XML Montado";
const QString kCapaJaAutorizada = "Capa já Autorizada";

}  // namespace

RespostaCLe LerRespostaCLe(const QString& resposta) {
  RespostaCLe r;
  try {
    fb::xml::ParseOptions o;
    o.keepComments = false;
    const fb::xml::Document d = fb::xml::Document::parse(resposta.toStdString(), o);
    const fb::xml::Node raiz = d.root();
    r.motivo = q(fb::xml::childText(raiz, {"xMotivo"}));
    if (raiz && raiz.localName() == "retCadCLe") {
      r.autorizada = fb::xml::childText(raiz, {"cStat"}) == "129";
      int chaves = 0;
      for (const fb::xml::Node& n : raiz.childElements()) chaves += n.localName() == "chvCLe";
      const QString chave = q(fb::xml::childText(raiz, {"chvCLe"}));
      if (r.autorizada && chaves == 1 && chaveValida(chave)) r.chave = chave;
    }
  } catch (const std::exception&) {
  }
  return r;
}

bool CapaAutorizadaCLe(const QString& resposta) { return LerRespostaCLe(resposta).autorizada; }

std::optional<CapaAutorizadaLogCLe> CapaAutorizadaNoLogCLe(const db::Resultado& log) {
  const auto status = [&](int i) { return log.valor(i, "STATUS").toString().trimmed(); };
  const auto conteudo = [&](int i) { return log.valor(i, "CONTEUDO").toString(); };
  for (int i = log.tamanho() - 1; i >= 0; --i) {
    if (status(i) != kCapaAutorizada) continue;
    CapaAutorizadaLogCLe a;
    a.textoResposta = conteudo(i);
    a.resposta = LerRespostaCLe(a.textoResposta);
    if (a.resposta.chave.isEmpty()) continue;
    a.registro = db::textoNumero(log.valor(i, "REGISTRO_CLE_ERRO"));
    // The send's own row stands after the cover's "XML Montado" row; a log written before sends
    // had their row holds the cover in that one alone.
    for (int j = i - 1; j >= 0; --j)
      if (status(j) == kEnvioCapa || status(j) == kXmlMontado) {
        a.capa = conteudo(j);
        break;
      }
    for (int j = i + 1; j < log.tamanho(); ++j) a.impressa = a.impressa || status(j) == kCapaImpressa;
    return a;
  }
  return std::nullopt;
}

QString EnvioSemRespostaCLe(const db::Resultado& log) {
  const auto status = [&](int i) { return log.valor(i, "STATUS").toString().trimmed(); };
  int envio = -1;
  for (int i = 0; i < log.tamanho(); ++i)
    if (status(i) == kEnvioCapa) envio = i;
  if (envio < 0) return QString();
  // The send's outcome is the row right after it: the authority's answer, or the send's error.
  const int seguinte = envio + 1;
  if (seguinte < log.tamanho() && status(seguinte) != kReenvioCapa &&
      log.valor(seguinte, "MENSAGEM").toString().startsWith(kEtapaEnvio))
    return QString();
  const QVariant dh = log.valor(envio, "DATA_HORA");
  const QDateTime quando = dh.toDateTime();
  return "envio de " + (quando.isValid() ? quando.toString("dd/MM/yyyy hh:mm:ss") : dh.toString()) + " (NFE_CLE_LOG " +
         db::textoNumero(log.valor(envio, "REGISTRO_CLE_ERRO")) + ")";
}

QString PlacaCLe(const QString& placa) {
  const QString p = placa.trimmed();
  if (p.size() >= 4 && !p[3].isLetterOrNumber()) return (p.left(3) + p.mid(4, 4)).trimmed();
  return p;
}

QString ListaChavesCLe(const QStringList& chaves) {
  QStringList l;
  for (const QString& c : chaves) l << c.trimmed();
  return l.join(",");
}

// ----------------------------------------------------------------------------- state

struct TFluxoCLe::Estado {
  db::Resultado lote;   // the lot with its company, carrier and mode
  QStringList chaves;   // the lot's NF-e keys, in key order
  QVariant numero;      // NFE_CAPA_LOTE
  QString listaChaves;  // the keys as the cover takes them
  QString xml;          // the cover
  QString resposta;     // the authority's reply
  QString chaveCLe;     // the authorised cover's key
  bool respostaNoLog = false;  // the authorised answer stands in the batch's log
  bool impressa = false;       // the cover taken from the log was printed by its run
};

TFluxoCLe::TFluxoCLe(TFAgente& form) : form_(form), proc_(*form.Processador), log_(logs_familia::NFE_CLE_LOG) {}

TFluxoCLe::~TFluxoCLe() = default;

fs::path TFluxoCLe::home() const { return form_.inicio().home; }

void TFluxoCLe::tela(const QString& t) { form_.adicionarLinhaTela(dataHoraLog() + t); }

void TFluxoCLe::erroEtapa(ContextoComando& c, const QString& mensagem, const QString& etapa) {
  if (!log_.pendente()) log_.abrir(c.registroValor());
  if (!etapa.isEmpty()) c.EtapaLog = etapa;
  proc_.GravarLogErro(c, log_, mensagem);
  try {
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    log_.descartar();
    form_.adicionarTela(erro(ex));
  }
}

// ----------------------------------------------------------------------------- the walk

void TFluxoCLe::ProcessarCLe(ContextoComando& c) {
  Estado e;
  try {
    executar(c, e);
  } catch (const std::exception& ex) {
    // Step 9: anything the stages let through.
    if (log_.pendente()) log_.descartar();
    proc_.LogFalha(c, erro(ex));
  }
  if (log_.pendente()) log_.descartar();
  // The remaining verb tests match nothing.
  c.terminar = true;
}

void TFluxoCLe::executar(ContextoComando& c, Estado& e) {
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  // 1 and 2.
  proc_.MostrarStatus(c, "Capa de Lote de NFe");
  e.numero = c.registroValor();
  e.lote = form_.Servidor.consultar(sql_cle::lote(d), {e.numero});
  for (const QVariantList& linha : form_.Servidor.consultar(sql_cle::chaves(d), {e.numero}).linhas)
    e.chaves << linha.value(2).toString();
  if (!e.lote.vazio() || !e.chaves.isEmpty())
    proc_.MostrarStatus(c, "Processando registro de Capa de Lote: " + c.registroTexto());
  else
    proc_.MostrarStatus(c, "Não existe registro de Capa de Lote a serem processados...");
  if (e.lote.vazio()) return;

  // 3 to 7; each stage logs its own failure and the next one still runs.
  if (!certificado(c, e)) return;
  dadosTransportador(c, e);
  montarXml(c, e);
  enviar(c, e);
  if (form_.parametros().emitirDanfe && !e.impressa) imprimir(c, e);
  // 8.
  gravarLote(c, e);
}

// Step 3: at most `tentativasCertificado` attempts, the frame's pause apart, while the robot
// is active. False when the command ends.
bool TFluxoCLe::certificado(ContextoComando& c, Estado& e) {
  for (int tentativa = 1;; ++tentativa) {
    try {
      ConfigurarCLe(e.lote.valor(0, "EMPRESA"), texto(e.lote.valor(0, "EMPRESA_INSCRICAO_FEDERAL")));
      proc_.MostrarStatus(c, "Certificado CL-e Digital Selecionado");
      return true;
    } catch (const std::exception& ex) {
      proc_.IncluirLog(c, log_, e.numero, "Erro na seleção Certificado");
      erroEtapa(c, erro(ex));
      proc_.LogFalha(c, " Erro na Seleção do Certificado Digital CL-e" + erro(ex));
    }
    if (tentativa >= tentativasCertificado || !form_.RoboAtivo) return false;
    QThread::msleep(static_cast<unsigned long>(proc_.pausaTentativaMs));
    if (!form_.RoboAtivo) return false;
  }
}

// Step 4.
void TFluxoCLe::dadosTransportador(ContextoComando& c, Estado& e) {
  fb::cle::TqbkCle& cle = *form_.qbkCle1;
  const db::Resultado& l = e.lote;
  proc_.IncluirLog(c, log_, e.numero, "Montar Dados Transportador");
  try {
    // The component is kept between commands: nothing of the last lot may stay (a road lot's
    // plates would make the next other-mode lot carry both modes).
    cle.LimparDados();
    fb::cle::TqbkCleTransportador& t = cle.Transportador();
    t.Nome = s(texto(l.valor(0, "NOME_TRANSPORTADORA")).trimmed());
    t.Fantasia = s(texto(l.valor(0, "FANTASIA_TRANSPORTADORA")).trimmed());
    cle.SetUFOrigem(s(texto(l.valor(0, "UF_ORIGEM"))));
    cle.SetUFDestino(s(texto(l.valor(0, "UF_DESTINO"))));
    const QString inscricao = texto(l.valor(0, "INSCRICAO_FEDERAL"));
    if (inscricao.size() < 14) {
      t.CPF = s(inscricao);
      t.CNPJ.clear();
    } else {
      t.CNPJ = s(inscricao);
      t.CPF.clear();
    }
    if (texto(l.valor(0, "MODALIDADE_TRANSPORTADORA")).trimmed() == "1") {
      fb::cle::TqbkCleModRodoviario& r = cle.Modalidade().Rodoviario();
      r.PlacaVeiculo = s(PlacaCLe(texto(l.valor(0, "PLACA_VEICULO"))));
      r.UFVeiculo = s(texto(l.valor(0, "UF_VEICULO")));
      r.PlacaCarreta = s(PlacaCLe(texto(l.valor(0, "PLACA_CARRETA_1"))));
      r.UFCarreta = s(texto(l.valor(0, "UF_CARRETA_1")));
      r.PlacaCarreta2 = s(PlacaCLe(texto(l.valor(0, "PLACA_CARRETA_2"))));
      r.UFCarreta2 = s(texto(l.valor(0, "UF_CARRETA_2")));
    } else {
      fb::cle::TqbkCleModOutro& o = cle.Modalidade().Outro();
      o.UFTransporte = s(texto(l.valor(0, "UF_OUTROS")));
      o.IdentMeioTransporte = s(texto(l.valor(0, "IDENTIFICACAO")).trimmed());
      o.Modalidade = s(texto(l.valor(0, "MODALIDADE_TRANSPORTE_OUTROS")));
    }
    e.listaChaves = ListaChavesCLe(e.chaves);
    tela(" Alimentado Dados Transportadora");
    proc_.GravarLog(c, log_, "Dados Transporte", QString());
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    erroEtapa(c, erro(ex), "Erro Montar Dados Transportador");
    proc_.LogFalha(c, " Erro Montar Dados Transportador CL-e" + erro(ex));
  }
}

// Step 5.
void TFluxoCLe::montarXml(ContextoComando& c, Estado& e) {
  proc_.IncluirLog(c, log_, e.numero, "XML Montado");
  try {
    e.xml = q(form_.qbkCle1->GerarXML(s(e.listaChaves)));
    tela(" XML Montado");
    proc_.GravarLog(c, log_, "XML Montado", e.xml);
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    erroEtapa(c, erro(ex));
    proc_.LogFalha(c, " Erro ao XML Montado CL-e" + erro(ex));
  }
  e.listaChaves.clear();
}

// Before the send. The batch's log is read first: a cover of this same content whose authorised
// answer the log holds while the batch's row does not hold its key (the run that got it was killed
// or could not write the row) is not sent again: its key and reason come from that answer. A batch
// whose cover was authorised already (its log or its CHAVE_CLE says so) is sent again, since the
// command asks for a cover, with that said on the screen and in the log before it leaves.
TFluxoCLe::Envio TFluxoCLe::antesDoEnvio(ContextoComando& c, Estado& e) {
  db::Resultado log;
  try {
    log = form_.Servidor.consultar(sql_cle::logLote(form_.Servidor.dialeto()), {e.numero});
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Capa de Lote não enviada: o log do lote (NFE_CLE_LOG) não pôde ser lido: " + erro(ex));
    return Envio::Retida;
  }
  const std::optional<CapaAutorizadaLogCLe> anterior = CapaAutorizadaNoLogCLe(log);
  const QString chaveLote = texto(e.lote.valor(0, "CHAVE_CLE")).trimmed();
  const bool mesmaCapa = anterior && anterior->capa == e.xml;
  if (mesmaCapa && chaveLote != anterior->resposta.chave) {
    recuperar(c, e, *anterior);
    return Envio::Recuperada;
  }
  QString jaAutorizada;
  if (anterior)
    jaAutorizada = "chave " + anterior->resposta.chave + " (NFE_CLE_LOG " + anterior->registro + ")" +
                   (mesmaCapa ? "; uma segunda capa do mesmo lote é enviada agora"
                              : "; o lote mudou desde essa capa e uma nova capa é enviada agora");
  else if (!chaveLote.isEmpty())
    jaAutorizada = "chave " + chaveLote + " (CHAVE_CLE do lote); uma nova capa é enviada agora";
  return registrarEnvio(c, e, log, jaAutorizada) ? Envio::Enviar : Envio::Retida;
}

// The batch's authorised cover taken from its log: nothing is sent; what the batch's row, the
// printing and the PDF take comes from that answer. The row that says so going unwritten changes
// nothing of that.
void TFluxoCLe::recuperar(ContextoComando& c, Estado& e, const CapaAutorizadaLogCLe& anterior) {
  e.resposta = anterior.textoResposta;
  e.chaveCLe = anterior.resposta.chave;
  e.respostaNoLog = true;
  e.impressa = anterior.impressa;
  const QString aviso = "a capa deste lote já foi autorizada: chave " + e.chaveCLe + " (NFE_CLE_LOG " +
                        anterior.registro + "); a chave e o motivo vêm dessa resposta, sem novo envio";
  form_.adicionarTela(c.registroTexto() + " Capa de Lote não enviada de novo: " + aviso);
  try {
    proc_.IncluirLog(c, log_, e.numero, aviso);
    proc_.GravarLog(c, log_, kCapaJaAutorizada, e.resposta);
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    if (log_.pendente()) log_.descartar();
    proc_.LogFalha(c, " Aviso da Capa de Lote não gravado no log (NFE_CLE_LOG): " + erro(ex));
  }
}

// The cover is written to the batch's log before it leaves, and a send of an earlier run whose
// answer never came is said on the screen and in the log, as is a cover authorised before
// (`jaAutorizada`: its key and where it stands). The CL-e service has no query: the key of a cover
// authorised in a lost answer is known to the authority alone, so the cover sent now is a second
// one. False (nothing is sent) when the log does not take a row.
bool TFluxoCLe::registrarEnvio(ContextoComando& c, Estado& e, const db::Resultado& log, const QString& jaAutorizada) {
  try {
    const auto avisar = [&](const QString& aviso, const QString& status) {
      form_.adicionarTela(c.registroTexto() + " Capa de Lote enviada novamente: " + aviso);
      proc_.IncluirLog(c, log_, e.numero, aviso);
      proc_.GravarLog(c, log_, status, QString());
      proc_.PostarLog(log_);
    };
    if (!jaAutorizada.isEmpty()) avisar("a capa deste lote já foi autorizada: " + jaAutorizada, kCapaJaAutorizada);
    const QString anterior = EnvioSemRespostaCLe(log);
    if (!anterior.isEmpty())
      avisar("a capa anterior foi enviada e a resposta se perdeu: " + anterior +
                 "; a capa autorizada nesse envio, se houve, fica sem uso na SEFAZ",
             kReenvioCapa);
    proc_.IncluirLog(c, log_, e.numero, kEtapaEnvio);
    proc_.GravarLog(c, log_, kEnvioCapa, e.xml);
    proc_.PostarLog(log_);
    return true;
  } catch (const std::exception& ex) {
    if (log_.pendente()) log_.descartar();
    proc_.LogFalha(c, " Capa de Lote não enviada: o envio não pôde ser gravado no log (NFE_CLE_LOG): " + erro(ex));
    return false;
  }
}

// Step 6.
void TFluxoCLe::enviar(ContextoComando& c, Estado& e) {
  // An empty cover fails in the component before anything leaves.
  if (!e.xml.isEmpty() && antesDoEnvio(c, e) != Envio::Enviar) return;
  proc_.IncluirLog(c, log_, e.numero, kEtapaEnvio);
  try {
    e.resposta = q(form_.qbkCle1->EnviarCLe(s(e.xml)));
    proc_.MostrarXml("Envio CLE", e.resposta);
    tela("XML Enviado Sefaz");
    const RespostaCLe r = LerRespostaCLe(e.resposta);
    if (r.autorizada) {
      proc_.GravarLog(c, log_, kCapaAutorizada, e.resposta);
      tela("CL-e Autorizada");
      e.chaveCLe = r.chave;
    } else {
      proc_.GravarLog(c, log_, "Rejeição", e.resposta);
      tela("Rejeição");
    }
    proc_.PostarLog(log_);
    e.respostaNoLog = r.autorizada;
  } catch (const std::exception& ex) {
    erroEtapa(c, erro(ex));
    proc_.LogFalha(c, " Erro ao Enviado XML Sefaz CL-e" + erro(ex));
  }
}

// Step 7. The cover prints with the component's own layout (the templates folder's
// Impressao/ModeloCLe.rtm): no setting of the page names a cover layout. Its PDF is exported
// whatever happened to the printing: a printer that fails never costs the cover's file.
void TFluxoCLe::imprimir(ContextoComando& c, Estado& e) {
  fb::cle::TqbkCle& cle = *form_.qbkCle1;
  proc_.IncluirLog(c, log_, e.numero, "Emissão Capa Lote");
  bool impresso = false;
  try {
    fb::cle::TCLeSettings& ps = cle.ImpressaoSettings();
    ps.ModeloRTM.clear();
    ps.QtdeCopias = form_.parametros().copiasDanfe;
    cle.Imprimir(s(e.xml), s(e.resposta), std::string());
    impresso = true;
  } catch (const std::exception& ex) {
    erroEtapa(c, erro(ex));
  }
  try {
    const fs::path pasta = home() / "XmlDestinatario";
    fs::create_directories(pasta);
    const fs::path pdf = pasta / s(e.chaveCLe + "-" + c.registroTexto() + "-cle.pdf");
    cle.ExportarPDF(s(e.xml), s(e.resposta), pdf.string());
    if (!impresso) return;
    tela(" Emissão da Capa Lote");
    proc_.GravarLog(c, log_, "XML IMPRESSO", e.resposta);
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    erroEtapa(c, erro(ex));
  }
}

// Step 8. A row that refuses the key of a cover whose authorised answer stands in the log keeps the
// command for the next start, which takes the key from that answer without sending the cover again.
void TFluxoCLe::gravarLote(ContextoComando& c, Estado& e) {
  try {
    form_.Servidor.executar(sql_cle::gravarLote(), {LerRespostaCLe(e.resposta).motivo, e.chaveCLe, e.numero});
  } catch (const std::exception& ex) {
    if (e.chaveCLe.isEmpty() || !e.respostaNoLog) throw;
    proc_.ManterPendente(c, "chave " + e.chaveCLe + " da Capa de Lote não gravada em NFE_CAPAS_LOTES (" + erro(ex) +
                                "); a capa autorizada está no log do lote (NFE_CLE_LOG) e a chave é gravada, sem novo "
                                "envio, quando o comando rodar de novo");
  }
}

// ----------------------------------------------------------------------------- SQL

namespace sql_cle {

QString lote(const db::SqlDialeto& d) {
  return "SELECT A.NFE_CAPA_LOTE, A.EMPRESA, E.ENTIDADE, " + d.soNumero("F.INSCRICAO_FEDERAL") +
         " AS EMPRESA_INSCRICAO_FEDERAL, G.NOME AS NOME_TRANSPORTADORA, G.NOME_FANTASIA AS FANTASIA_TRANSPORTADORA, " +
         d.soNumero("G.INSCRICAO_FEDERAL") +
         " AS INSCRICAO_FEDERAL, E.CERTIFICADO, E.PIN, A.UF_ORIGEM, A.UF_DESTINO, A.MODALIDADE_TRANSPORTADORA, "
         "B.PLACA_VEICULO, B.UF_VEICULO, B.PLACA_CARRETA_1, B.UF_CARRETA_1, B.PLACA_CARRETA_2, B.UF_CARRETA_2, "
         "C.MODALIDADE_TRANSPORTE_OUTROS, C.ESTADO AS UF_OUTROS, C.IDENTIFICACAO, A.MENSAGEM_RETORNO, A.CHAVE_CLE FROM " +
         d.semBloqueio("NFE_CAPAS_LOTES", "A") + " LEFT JOIN " + d.semBloqueio("NFE_CAPAS_LOTES_TRANSPORTADORAS", "B") +
         " ON B.NFE_CAPA_LOTE = A.NFE_CAPA_LOTE LEFT JOIN " + d.semBloqueio("NFE_CAPAS_LOTES_OUTROS", "C") +
         " ON C.NFE_CAPA_LOTE = A.NFE_CAPA_LOTE JOIN " + d.semBloqueio("EMPRESAS_USUARIAS", "E") +
         " ON E.EMPRESA_USUARIA = A.EMPRESA JOIN " + d.semBloqueio("ENTIDADES", "F") + " ON F.ENTIDADE = E.ENTIDADE JOIN " +
         d.semBloqueio("ENTIDADES", "G") + " ON G.ENTIDADE = A.TRANSPORTADORA WHERE A.NFE_CAPA_LOTE = ?";
}
QString chaves(const db::SqlDialeto& d) {
  return "SELECT D.NFE_CAPA_LOTE_CHAVE, A.NFE_CAPA_LOTE, D.CHAVE_NFE FROM " + d.semBloqueio("NFE_CAPAS_LOTES", "A") +
         " JOIN " + d.semBloqueio("NFE_CAPAS_LOTES_CHAVES", "D") +
         " ON D.NFE_CAPA_LOTE = A.NFE_CAPA_LOTE WHERE A.NFE_CAPA_LOTE = ? ORDER BY D.NFE_CAPA_LOTE_CHAVE";
}
QString logLote(const db::SqlDialeto& d) {
  return "SELECT REGISTRO_CLE_ERRO, DATA_HORA, STATUS, MENSAGEM, CONTEUDO FROM " + d.semBloqueio("NFE_CLE_LOG") +
         " WHERE NFE_CAPA_LOTE = ? ORDER BY REGISTRO_CLE_ERRO";
}
QString gravarLote() { return "UPDATE NFE_CAPAS_LOTES SET MENSAGEM_RETORNO = ?, CHAVE_CLE = ? WHERE NFE_CAPA_LOTE = ?"; }
QStringList todas(const db::SqlDialeto& d) { return {lote(d), chaves(d), logLote(d), gravarLote()}; }

}  // namespace sql_cle

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TFluxoCLe> InstalarFluxoCLe(TFAgente& form) {
  if (!form.qbkCle1) form.qbkCle1 = std::make_shared<fb::cle::TqbkCle>();
  // The reply's log the disk refused is a warning: the cover's answer reaches the command all the
  // same (the service keeps nothing to ask for again).
  TProcessadorComandos* p = form.Processador.get();
  form.qbkCle1->OnFalhaLog = [p](const std::string&, const std::string& arquivo, const std::string& motivo) {
    p->AvisoLogDoComponente("CL-e", arquivo, motivo);
  };
  auto fluxo = std::make_shared<TFluxoCLe>(form);
  form.Processador->registrarSecao({"PROCESSAR_CLE"}, [fluxo](ContextoComando& c) { fluxo->ProcessarCLe(c); });
  return fluxo;
}

}  // namespace robo

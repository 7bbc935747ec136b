#include "robot/processor/nfse/ProcessarNFSe.h"

#include "common/Encoding.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "fiscal/nfse/qbkNFSeDataset.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/nfse/ChamadaSemExtras.h"
#include "robot/processor/nfse/LeitoresNFSe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/processor/shared/PdfBanco.h"

#include <QHash>
#include <QRegularExpression>
#include <QThread>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

const QString kValoresTx2 =
    "TS_ValorTotalServicos,TS_ValorTotalDeducoes,TS_ValorServicos,TS_ValorDeducoes,TS_ValorPis,TS_ValorCofins,"
    "TS_ValorInss,TS_ValorIr,TS_ValorCsll,TS_AliquotaISS,TS_OutrasRetencoes,TS_BaseCalculo,TS_ValorLiquidoNfse,"
    "TS_DescontoCondicionado,TS_ValorIss";

namespace {

// The steps (MENSAGEM) of the log rows that may hold a note the city issued.
const QString kEtapaConsultaLote = "Consultar Lote RPS";
const QString kEtapaConsultaRps = "Consultar NFse por RPS";
const QString kEtapaConsultaNota = "Consultar Nota";
const QString kEtapaEnvioSincrono = "ENVIO SINCRONO";  // TX2 road
const QString kEtapaEnvioEdoc = "XML ENVIADO";         // eDOC road, either send

bool nulo(const QVariant& v) { return v.isNull() || !v.isValid(); }
QString texto(const QVariant& v) { return TextoColuna(v); }

// An NFS-e number as the number columns keep it (up to 15 digits).
qlonglong numeroNota(const QString& t) {
  bool ok = false;
  const qlonglong n = t.trimmed().toLongLong(&ok);
  if (!ok) throw ERobo("'" + t + "' is not a valid integer value");
  return n;
}

// A boolean column of the ERP (bit, "S"/"N", "T"/"F").
bool verdadeiro(const QVariant& v) {
  if (nulo(v)) return false;
  const QString t = v.toString().trimmed().toUpper();
  if (t == "S" || t == "T" || t == "TRUE") return true;
  bool ok = false;
  const double n = t.toDouble(&ok);
  return ok && n != 0;
}

// A column of a row, or an invalid value when the row or the column is missing.
QVariant coluna(const db::Resultado& r, int linha, const QString& nome) {
  if (linha >= r.tamanho() || r.indiceColuna(nome) < 0) return {};
  return r.valor(linha, nome);
}

// A reply value as a message shows it: a long one cut, with its size.
QString valorMostrado(const QString& v) {
  if (v.size() <= 60) return "'" + v + "'";
  return "'" + v.left(60) + "…' (" + QString::number(v.size()) + " caracteres)";
}

}  // namespace

// What of an issued note's reply the row's columns cannot take: its number goes into NF_NUMERO,
// numeric(15,0), and DOCUMENTO (digits only, at most 15 of them), its protocol into PROTOCOLO,
// varchar(50). The reason, or an empty text when both fit.
QString ValorForaDasColunasNFSe(const QString& numero, const QString& protocolo) {
  static const QRegularExpression digitos("^[0-9]{1,15}$");
  if (!numero.isEmpty() && !digitos.match(numero).hasMatch())
    return "Número da NFS-e da resposta não cabe na coluna NF_NUMERO (até 15 dígitos): " + valorMostrado(numero);
  if (protocolo.size() > 50)
    return "Protocolo da resposta não cabe na coluna PROTOCOLO (até 50 caracteres): " + valorMostrado(protocolo);
  return QString();
}

namespace {

// An RPS number as digits without the zeros before them ("0779001" is "779001").
QString numeroRps(const QString& t) {
  QString n = t.trimmed();
  while (n.size() > 1 && n.startsWith('0')) n.remove(0, 1);
  return n;
}

bool mesmoTexto(const QString& a, const QString& b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }

IdentidadeRps rpsDaNota(const fb::nfse::IqbkRetConsultaNFSe& n) {
  return {q(n.NumeroRPS()).trimmed(), q(n.SerieRPS()).trimmed(), q(n.Tipo()).trimmed()};
}

QString descreverRps(const IdentidadeRps& r) {
  QString t = "RPS " + (r.numero.isEmpty() ? QString("sem número") : r.numero);
  if (!r.serie.isEmpty()) t += " série " + r.serie;
  if (!r.tipo.isEmpty()) t += " tipo " + r.tipo;
  return t;
}

// Why a note that gives nothing of its own is not taken as the document's.
QString semIdentificacao(const IdentidadeRps& rps) {
  return "A NFS-e da resposta não traz número, RPS nem código de verificação: não pode ser tomada como a do " +
         descreverRps(rps);
}

// Why the note a query by RPS (`tipo` 1) or by number (2) answered is not the document's; empty
// when it is: a note of another RPS, or one that gives nothing of its own (by RPS); a note the
// reply does not identify as the one of the number asked or of the RPS (by number).
QString notaDeOutroDocumento(int tipo, const fb::nfse::IqbkRetConsultaNFSe& nota, const IdentidadeRps& rps,
                             const QString& numeroPedido) {
  if (tipo == 1 && !MesmoRps(rps, rpsDaNota(nota)))
    return "A NFS-e da resposta não é do " + descreverRps(rps) + ": é do " + descreverRps(rpsDaNota(nota)) +
           " (NFS-e " + q(nota.NumeroNFSe()).trimmed() + ")";
  if (tipo == 1 && NotaSemIdentificacao(nota)) return semIdentificacao(rps);
  if (tipo == 2) {
    if (const QString outra = NotaNaoIdentificada(nota, {numeroPedido, rps, {}}); !outra.isEmpty())
      return "A consulta da NFS-e " + numeroPedido + " trouxe " + outra;
  }
  return QString();
}

// Letters without their accents, lower-cased: "Já" and "JA" read alike.
QString semAcentos(const QString& t) {
  QString d = t.normalized(QString::NormalizationForm_D);
  d.remove(QRegularExpression("\\p{Mn}"));
  return d.toLower();
}

}  // namespace

bool MesmoRps(const IdentidadeRps& doc, const IdentidadeRps& nota) {
  if (!nota.numero.isEmpty() && !doc.numero.isEmpty() && numeroRps(nota.numero) != numeroRps(doc.numero)) return false;
  if (!nota.serie.isEmpty() && !doc.serie.isEmpty() && !mesmoTexto(nota.serie, doc.serie)) return false;
  if (!nota.tipo.isEmpty() && !doc.tipo.isEmpty() && !mesmoTexto(numeroRps(nota.tipo), numeroRps(doc.tipo))) return false;
  return true;
}

bool NotaSemIdentificacao(const fb::nfse::IqbkRetConsultaNFSe& nota) {
  return q(nota.NumeroNFSe()).trimmed().isEmpty() && q(nota.NumeroRPS()).trimmed().isEmpty() &&
         q(nota.CodigoVerificacao()).trimmed().isEmpty();
}

QString NotaNaoIdentificada(const fb::nfse::IqbkRetConsultaNFSe& nota, const IdentidadeNota& doc) {
  const QString numero = q(nota.NumeroNFSe()).trimmed();
  const QString chave = q(nota.ChaveCancelamento()).trimmed();
  const IdentidadeRps rps = rpsDaNota(nota);
  const QString codigo = q(nota.CodigoVerificacao()).trimmed();
  const QString outra = "outra NFS-e (" + (numero.isEmpty() ? QString() : numero + ", ");
  bool identificada = false;
  // The key, else the number, against the key the document names its note by.
  if (const QString k = numeroRps(doc.chave); !k.isEmpty()) {
    const QString daNota = numeroRps(chave.isEmpty() ? numero : chave);
    if (!daNota.isEmpty()) {
      if (daNota != k) return "outra NFS-e (" + (numero.isEmpty() ? chave : numero) + ")";
      identificada = true;
    }
  }
  if (!rps.numero.isEmpty() && !doc.rps.numero.isEmpty()) {
    if (!MesmoRps(doc.rps, rps)) return outra + descreverRps(rps) + ")";
    identificada = true;
  }
  if (!codigo.isEmpty() && !doc.codigoVerificacao.trimmed().isEmpty()) {
    if (!mesmoTexto(codigo, doc.codigoVerificacao)) return outra + "código de verificação " + codigo + ")";
    identificada = true;
  }
  if (identificada) return QString();
  return "uma NFS-e que a resposta não identifica (" +
         (NotaSemIdentificacao(nota) ? QString("sem número, RPS nem código de verificação")
                                     : QString("nem número, nem RPS, nem código de verificação conferem com os do documento")) +
         ")";
}

int NotaDoRps(const fb::nfse::IqbkListaNotasNFSe* notas, const IdentidadeRps& rps, QString& motivo) {
  motivo.clear();
  const int n = notas ? notas->Count() : 0;
  QStringList vistas;
  for (int i = 0; i < n; ++i) {
    const auto nota = notas->Item(i);
    if (!nota) continue;
    const IdentidadeRps r = rpsDaNota(*nota);
    if (!r.numero.isEmpty() && !rps.numero.isEmpty() && MesmoRps(rps, r)) return i;
    if (vistas.size() < 3) vistas << descreverRps(r) + " (NFS-e " + q(nota->NumeroNFSe()).trimmed() + ")";
  }
  // A reply that names no RPS: its only note is the lot's own, when the note says which it is.
  if (n == 1 && notas->Item(0)) {
    const IdentidadeRps r = rpsDaNota(*notas->Item(0));
    if ((r.numero.isEmpty() || rps.numero.isEmpty()) && MesmoRps(rps, r)) {
      if (!NotaSemIdentificacao(*notas->Item(0))) return 0;
      motivo = semIdentificacao(rps);
      return -1;
    }
  }
  motivo = "Nenhuma NFS-e da resposta é do " + descreverRps(rps) + ": a resposta traz " +
           (vistas.isEmpty() ? QString("nenhuma nota") : vistas.join(", ") + (n > vistas.size() ? ", …" : ""));
  return -1;
}

namespace {

// Whether a converted reply's reason holds one of the phrases (accents and letter case aside) or
// names the code as one of its messages ("code - message", the messages joined by "; ").
bool motivoDiz(const QString& motivo, std::initializer_list<const char*> frases, const QString& codigo) {
  const QString texto = semAcentos(motivo);
  for (const char* f : frases)
    if (texto.contains(QLatin1String(f))) return true;
  for (const QString& m : motivo.split("; "))
    if (m.trimmed().startsWith(codigo + " - ", Qt::CaseInsensitive) || m.trimmed().compare(codigo, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

}  // namespace

bool RpsJaInformado(const fb::nfse::IqbkRetCustom& resposta) {
  return resposta.Status() == fb::platform::kStatusNFSeErro &&
         motivoDiz(q(resposta.Motivo()), {"rps ja informado"}, "E10");
}

bool NFSeJaCancelada(const fb::nfse::IqbkRetCustom& resposta) {
  return resposta.Status() == fb::platform::kStatusNFSeErro &&
         motivoDiz(q(resposta.Motivo()), {"ja esta cancelada", "ja foi cancelada", "ja cancelada"}, "E79");
}

namespace {

// Whether the city refused a lot with a reason (its own, not a text inside a note) whose first
// message is E4 or A02: the eDOC road keeps that lot's protocol.
bool loteRecusadoComProtocolo(const fb::nfse::IqbkRetCustom& lote) {
  const QString motivo = q(lote.Motivo());
  return lote.Status() == fb::platform::kStatusNFSeErro &&
         (motivo.startsWith("E4", Qt::CaseInsensitive) || motivo.startsWith("A02", Qt::CaseInsensitive));
}

}  // namespace

// ----------------------------------------------------------------------------- rules

QString MontarTx2(const QString& modelo, const db::Resultado& cab, const std::function<void(const QString&)>& falha) {
  QStringList linhas = modelo.split('\n');
  for (QString& l : linhas)
    if (l.endsWith('\r')) l.chop(1);
  const bool finalDeLinha = !linhas.isEmpty() && linhas.last().isEmpty();
  if (finalDeLinha) linhas.removeLast();
  for (int i = 1; i < linhas.size(); ++i) {
    QString& l = linhas[i];
    if (!l.contains('=')) continue;
    const QString chave = "TS_" + l.left(l.size() - 1);
    for (int j = 1; j < cab.colunas.size() && !cab.vazio(); ++j) {
      const QString& nome = cab.colunas[j];
      if (!chave.contains(nome)) continue;
      const QVariant v = cab.valor(0, j);
      if (nulo(v)) continue;
      try {
        QString valor = kValoresTx2.contains(nome) ? FormatarValorColuna(v, 2) : LimparValor(texto(v));
        // A line break would end the line: "|" is the TX2 marker of one inside a value.
        valor.replace("\r\n", "|").replace('\r', '|').replace('\n', '|');
        l += valor;
      } catch (const std::exception& ex) {
        if (falha) falha(erro(ex));
      }
    }
  }
  return linhas.join("\r\n") + (finalDeLinha ? "\r\n" : "");
}

QString ValorCampoNFSe(const QVariant& valor, db::TipoColuna tipo, int decimais) {
  if (tipo == db::TipoColuna::Texto) return LimparValor(CorrigirAcentosTexto(valor.toString()));
  if (decimais < 0) return LimparValor(texto(valor));
  return FormatarValorColuna(valor, decimais);
}

// ----------------------------------------------------------------------------- state

struct TFluxoNFSe::Estado {
  bool edoc = false;
  TLogFamilia* log = nullptr;
  db::Resultado doc;           // the MANAGER_EDOCS or NFS_CABECALHO row
  QVariant registro;           // its first column
  QString n;                   // the registro as text, as the status lines show it
  QString tabCabecalho, tabRps;  // the layout tables' names (eDOC road)
  db::Resultado cabRps, rps;   // their rows
  QString xml, assinado;       // the XML built and the one signed (sent)
  RespostaXml resposta;        // the command's reply XML (the last municipal reply; its message
                               // with the document's note alone when it held others too)
  fs::path arquivoTx2;
  QString ProtocoloNFSe, NumeroNFSe, NumeroRPS, SerieRPS, TipoRPS;
  QString CidadeNFSe, TipoEnvioNFSe, TipoConsultaExtra;
  bool ContinuarNFSe = true;
  bool parar = false;          // the send failed: no queries, printing or e-mail
  bool retornoE4 = false;      // the lot query answered E4 or A02: the protocol is kept
  bool semCertificado = false; // the company has no certificate: the command ends after the queries
  bool somenteConsulta = false;
  bool liquidada = false;      // a synchronous reply settled the note
  bool recusada = false;       // the reply's values do not fit the row: nothing is printed or mailed
  int notaSeparada = -1;       // the note whose message `resposta` became (separarNota), -1: none
  bool jaInformado = false;    // the city refused the RPS as already informed: its note is an earlier lot's
  QString protocoloRecusado;   // the protocol of the lot so refused (empty: the send itself was)
  bool desfechoNoLog = false;  // the log holds the run's outcome: a row refused after it (print,
                               // e-mail) does not hold the note back
  QString semNumero;           // why the note stays pending: the city authorised it without its number
};

TFluxoNFSe::TFluxoNFSe(TFAgente& form)
    : form_(form), proc_(*form.Processador), logEdoc_(logs_familia::MANAGER_Log), logTx2_(logs_familia::NFS_LOG) {
  gravarCabecalho = [this](const QString& sql, const QVariantList& p) { form_.Servidor.executar(sql, p); };
}

TFluxoNFSe::~TFluxoNFSe() = default;

fs::path TFluxoNFSe::home() const { return form_.inicio().home; }
fs::path TFluxoNFSe::pastaNFS() const { return home() / "NFS"; }

void TFluxoNFSe::mostrar(ContextoComando& c, const QString& t) { proc_.MostrarStatus(c, t); }

void TFluxoNFSe::tela(const QString& t) { form_.adicionarLinhaTela(dataHoraLog() + t); }

// ----------------------------------------------------------------------------- the roads

void TFluxoNFSe::ProcessarNFS(ContextoComando& c) {
  Estado e;
  e.edoc = true;
  e.log = &logEdoc_;
  try {
    executarEdoc(c, e);
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, erro(ex));
  }
  if (logEdoc_.pendente()) logEdoc_.descartar();
  liberarTextos();
  c.terminar = true;
}

void TFluxoNFSe::ProcessarNFSe(ContextoComando& c) {
  Estado e;
  e.log = &logTx2_;
  try {
    executarTx2(c, e);
  } catch (const std::exception& ex) {
    // Anything outside the steps: the message, the header closed.
    proc_.LogFalha(c, erro(ex));
  }
  if (logTx2_.pendente()) logTx2_.descartar();
  liberarTextos();
  c.terminar = true;
}

// The component keeps its last log and its print's register of the note until its next call: at
// the end of the command (the reply written, printed and mailed) they go, so that a reply of many
// MB is not held until the next NFS-e.
void TFluxoNFSe::liberarTextos() {
  if (form_.qbkNFSe1) form_.qbkNFSe1->LiberarTextosRetidos();
}

void TFluxoNFSe::executarEdoc(ContextoComando& c, Estado& e) {
  mostrar(c, "Processando Nota Fisca de Serviço. Chave eDOC: " + c.registroTexto());
  c.Situacao = situacao::Falha;
  tela(" Abrir Tabelas NFS-e");
  if (!abrirLayouts(c, e)) return;

  // 5.
  tela(" Configurando propriedades NFS-e");
  const QVariant empresa = e.doc.valor(0, "EMPRESA");
  if (!configurar(c, e, empresa, QString(), QString())) return;

  // 6. A document with a protocol, or marked by the ERP, is only queried.
  const QVariant protocolo = e.doc.valor(0, "PROTOCOLO");
  if ((!nulo(protocolo) && !texto(protocolo).isEmpty()) || verdadeiro(coluna(e.doc, 0, "CONSULTA_NFS"))) {
    e.somenteConsulta = true;
    e.ProtocoloNFSe = texto(protocolo).trimmed();
    form_.TipoConsultaNFSe = 1;
  }
  if (retomarDoLog(c, e)) return;
  if (!e.somenteConsulta) {
    // 7 to 9.
    montarCabecalho(c, e);
    if (!montarItens(c, e)) return;
    if (!e.ContinuarNFSe) return;
    if (!gerarEAssinar(c, e)) return;
  }

  // 10.
  mostrar(c, "Processando NFS-e - Registro:" + e.n + " -> Envio XML");
  const QString tipo = e.TipoEnvioNFSe.toUpper();
  if (!e.somenteConsulta) {
    if (tipo == "SINCRONO") enviar(c, e, true);
    else if (tipo == "ASSINCRONO") enviar(c, e, false);
  }
  proc_.PostarLogOuMostrar(c, *e.log);

  // 11, 12.
  if (!e.parar) {
    if (!consultar(c, e)) return;
    if (!e.recusada) imprimirEEnviar(c, e);
    protocoloDoLoteEmissor(c, e);
  }
  GravarStatusFinalNFSe(c, e);
}

// Steps 2 to 4 of the eDOC road: the document row and its layout tables. False when the command
// ends.
bool TFluxoNFSe::abrirLayouts(ContextoComando& c, Estado& e) {
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  try {
    e.doc = form_.Servidor.consultar(sql_nfse::documentoEdoc(d), {c.registroValor()});
    if (e.doc.vazio()) {
      mostrar(c, "Não Existe NFS-e Pendente para Ser Processada");
      return false;
    }
    e.registro = e.doc.valor(0, 0);
    e.n = texto(e.registro);
    mostrar(c, "Iniciando o Processamento Registro: " + e.n + " NFS-e");
    const QString extras = texto(coluna(e.doc, 0, "PARAMETROS_EXTRAS"));
    e.CidadeNFSe = ExtrairEntre(extras, "<xCidade", "</xCidade>");
    e.TipoEnvioNFSe = ExtrairEntre(extras, "<TipoEnvio", "</TipoEnvio>");
    const QString cabecalho = ExtrairEntre(extras, "<TabCabecalho", "</TabCabecalho>").trimmed();
    if (!cabecalho.isEmpty()) {
      tela(" Abrir Tabelas cabecalho e log da NFS-e");
      // Names from the ERP's row: only a table the database has, quoted as one identifier.
      e.cabRps = form_.Servidor.consultar(sql_nfse::layout(d, proc_.TabelaConferida(cabecalho)), {e.registro});
      e.tabCabecalho = cabecalho;
      const QString rps = ExtrairEntre(extras, "<TabRPS", "</TabRPS>").trimmed();
      if (!rps.isEmpty()) {
        e.rps = form_.Servidor.consultar(sql_nfse::layout(d, proc_.TabelaConferida(rps)), {e.registro});
        e.tabRps = rps;
      }
      // The parcels are opened and not read further.
      const QString parcelas = ExtrairEntre(extras, "<TabParcela", "</TabParcela>").trimmed();
      if (!parcelas.isEmpty()) form_.Servidor.consultar(sql_nfse::layout(d, proc_.TabelaConferida(parcelas)), {e.registro});
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Erro ao Tentar Executar a Query que Traz os Dados da NFS_Cabecalho " + erro(ex));
    return false;
  }
  return true;
}

// The set-up for the document's company (the eDOC road reads the company's registrations first).
// False when the command ended (after the final write).
bool TFluxoNFSe::configurar(ContextoComando& c, Estado& e, const QVariant& empresa, const QString& im,
                            const QString& cnpj) {
  try {
    QString inscricao = im, documento = cnpj;
    if (e.edoc) {
      const db::Resultado r = form_.Servidor.consultar(sql_nfse::inscricoes(form_.Servidor.dialeto()), {empresa});
      if (r.vazio()) throw ERobo("Empresa " + texto(empresa) + " não encontrada em EMPRESAS_USUARIAS");
      inscricao = texto(r.valor(0, "INSCRICAO_MUNICIPAL"));
      documento = texto(r.valor(0, "INSCRICAO_FEDERAL"));
    }
    e.semCertificado = !ConfigurarNFSe(empresa, e.TipoEnvioNFSe, e.CidadeNFSe, inscricao, documento);
    // A note that fails after its city gave way to the company's says so in its error rows.
    c.ObservacaoErro = CidadeSubstituida;
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " ERRO AO CONFIGURAR NFS-e:" + erro(ex));
    proc_.IncluirLog(c, *e.log, e.registro, "Parametros Config");
    proc_.GravarLogErro(c, *e.log, erro(ex));
    proc_.PostarLogOuMostrar(c, *e.log);
    c.Situacao = situacao::Falha;
    gravarFinal(c, e);
    return false;
  }
  return true;
}

// Step 7: the header layout row into the dataset's RPS. A failing column clears ContinuarNFSe.
bool TFluxoNFSe::montarCabecalho(ContextoComando& c, Estado& e) {
  // A command that failed while building leaves the dataset's insert session open, and every
  // later document would be refused: each document is built on a dataset of its own, with the
  // settings the set-up gave.
  {
    const auto anterior = form_.qbkNFSeDataSet1;
    auto novo = std::make_shared<fb::nfse::TqbkNFSeDataSet>();
    novo->SetMappingFileName(anterior->GetMappingFileName());
    novo->SetConfigSection(anterior->GetConfigSection());
    novo->SetDataSetPrincipal(anterior->GetDataSetPrincipal());
    form_.qbkNFSeDataSet1 = novo;
  }
  fb::nfse::TqbkNFSeDataSet& ds = *form_.qbkNFSeDataSet1;
  const QString texto = "Processando NFSe - Registro:" + e.n + " -> Montagem do XML da NFSe";
  mostrar(c, texto);
  tela(" " + texto);
  proc_.IncluirLog(c, *e.log, e.registro, "Montagem do XML da Nota Fiscal");
  try {
    ds.LoadConfig();
    ds.Incluir();
  } catch (const std::exception& ex) {
    proc_.GravarLogErro(c, *e.log, erro(ex));
    proc_.PostarLogOuMostrar(c, *e.log);
    proc_.LogFalha(c, "Erro durante a geração do XML do NFS-e: \"MASTER.\" Conteúdo: " + erro(ex));
    e.ContinuarNFSe = false;
  }
  try {
    copiarColunas(c, e, e.cabRps, 0, e.tabCabecalho, "MASTER.", 0);
  } catch (const std::exception& ex) {
    if (!e.log->pendente()) proc_.IncluirLog(c, *e.log, e.registro, "Montagem do XML da Nota Fiscal");
    proc_.GravarLogErro(c, *e.log, erro(ex));
    proc_.PostarLogOuMostrar(c, *e.log);
    proc_.LogFalha(c, "Erro durante a geração do XML do NFS-e: \"MASTER.\" Conteúdo: " + erro(ex));
    e.ContinuarNFSe = false;
  }
  if (e.log->pendente()) e.log->descartar();
  return e.ContinuarNFSe;
}

// Copies the "XML_" columns of one layout row into the dataset's fields (the column copy rule).
// Each failing column is reported and clears ContinuarNFSe; the others are still copied. Raises
// what the field definitions' query raises.
bool TFluxoNFSe::copiarColunas(ContextoComando& c, Estado& e, const db::Resultado& r, int linha, const QString& tabela,
                               const QString& prefixo, int item) {
  if (linha >= r.tamanho()) return true;
  fb::nfse::TqbkNFSeDataSet& ds = *form_.qbkNFSeDataSet1;
  // The columns with decimals and their scale.
  QHash<QString, int> escalas;
  const db::Resultado definicao = form_.Servidor.consultar(form_.Servidor.dialeto().consultaDefinicaoCampos(), {tabela});
  for (int i = 0; i < definicao.tamanho(); ++i)
    escalas.insert(texto(definicao.valor(i, "CAMPO")).toUpper(), definicao.valor(i, "DECIMAL").toInt());
  const QString etapa = item > 0 ? "Montagem do XML do Item " + QString::number(item) + " da Nota Fiscal Fase (2)"
                                 : QString("Montagem do XML da Nota Fiscal");
  for (int i = 0; i < r.colunas.size(); ++i) {
    const QString& nome = r.colunas[i];
    const QVariant v = r.valor(linha, i);
    // Each column of a line under its own step; the line's step still pending is dropped, not
    // written without a status.
    if (item > 0) {
      if (e.log->pendente()) e.log->descartar();
      proc_.IncluirLog(c, *e.log, e.registro, etapa);
    }
    if (!nulo(v) && nome.startsWith("XML_")) {
      const QString campo = nome.mid(4);
      try {
        if (ds.CampoExiste(s(campo)))
          ds.Campo(s(campo))->SetAsString(s(ValorCampoNFSe(v, r.tipo(i), escalas.value(nome.toUpper(), -1))));
      } catch (const std::exception& ex) {
        if (!e.log->pendente()) proc_.IncluirLog(c, *e.log, e.registro, etapa);
        proc_.GravarLogErro(c, *e.log, erro(ex));
        proc_.PostarLogOuMostrar(c, *e.log);
        proc_.LogFalha(c, "Erro durante a geração do XML do NFS-e: \"" + prefixo + nome + "\" Conteúdo:" + texto(v) + " " +
                              erro(ex));
        e.ContinuarNFSe = false;
      }
    }
    if (item > 0 && e.log->pendente()) e.log->descartar();
  }
  return true;
}

// Step 8: each service line as a part "RPS". False when the command ended.
bool TFluxoNFSe::montarItens(ContextoComando& c, Estado& e) {
  fb::nfse::TqbkNFSeDataSet& ds = *form_.qbkNFSeDataSet1;
  const QString t = "Processando NFSe - Registro:" + e.n + " -> Montagem do XML dos Itens da NFSe";
  mostrar(c, t);
  tela(t);
  const auto falhar = [&](const QString& tela, const QString& mensagem) {
    if (!e.log->pendente()) proc_.IncluirLog(c, *e.log, e.registro, "Montagem do XML do Item ");
    proc_.GravarLogErro(c, *e.log, mensagem);
    proc_.PostarLogOuMostrar(c, *e.log);
    proc_.LogFalha(c, tela);
    gravarFinal(c, e);
    return false;
  };
  for (int l = 0; l < e.rps.tamanho(); ++l) {
    try {
      proc_.IncluirLog(c, *e.log, e.registro, "Montagem do XML do Item ");
      try {
        ds.IncluirParte("RPS");
      } catch (const std::exception& ex) {
        return falhar(" Erro Inclusão do Schema RPS" + erro(ex), erro(ex) + " -> ");
      }
      copiarColunas(c, e, e.rps, l, e.tabRps, "RPS.", l + 1);
      try {
        ds.SalvarParte("RPS");
      } catch (const std::exception& ex) {
        return falhar(" Erro na Montagem do XML do RPS " + erro(ex), erro(ex));
      }
    } catch (const std::exception& ex) {
      return falhar(" Erro na Montagem do XML do RPS" + erro(ex), erro(ex) + " -> ");
    }
    if (e.log->pendente()) e.log->descartar();
  }
  return true;
}

// Step 9: the XML built and signed by the component. False when the command ended.
bool TFluxoNFSe::gerarEAssinar(ContextoComando& c, Estado& e) {
  fb::nfse::TqbkNFSeDataSet& ds = *form_.qbkNFSeDataSet1;
  mostrar(c, "Processando NFSe - Registro:" + e.n + " -> Salvando XML");
  proc_.IncluirLog(c, *e.log, e.registro, "Geração do XML da Nota Fiscal Serviço Eletrônico");
  try {
    ds.Salvar();
    std::string xml;
    ds.GerarXML(xml);
    e.xml = q(xml);
    proc_.MostrarXml("XML da NFS-e", e.xml);
    tela(" Geração do XML da NFS-e");
    proc_.GravarLog(c, *e.log, "XML GERADO", e.xml);
    proc_.PostarLog(*e.log);
  } catch (const std::exception& ex) {
    tela(" Erro durante Geração o XML do NFS-e " + erro(ex));
    proc_.GravarLogErro(c, *e.log, erro(ex));
    proc_.PostarLogOuMostrar(c, *e.log);
    return false;
  }
  mostrar(c, "Processando NFS-e - Registro:" + e.n + " -> Assinando XML");
  proc_.IncluirLog(c, *e.log, e.registro, "Assinatura do XML da Nota Fiscal Serviço Eletrônico");
  try {
    e.assinado = q(ChamadaSemExtras([&] { return form_.qbkNFSe1->AssinarXML(s(e.xml), std::string()); }));
    proc_.GravarLog(c, *e.log, "XML ASSINADO", e.assinado);
    proc_.MostrarXml("XML da NFE - Assinado", e.assinado);
    tela(" Assinatura do XML da NFS-e");
    proc_.PostarLog(*e.log);
  } catch (const std::exception& ex) {
    tela(" Erro durante Assinatura o XML do NFS-e " + erro(ex));
    proc_.GravarLogErro(c, *e.log, erro(ex));
    proc_.PostarLogOuMostrar(c, *e.log);
    c.Situacao = situacao::Falha;
    GravarStatusFinalNFSe(c, e);
    return false;
  }
  return true;
}

void TFluxoNFSe::executarTx2(ContextoComando& c, Estado& e) {
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  mostrar(c, "Processando Nota Fisca de Serviço: " + c.registroTexto());
  c.Situacao = situacao::Falha;
  e.doc = form_.Servidor.consultar(sql_nfse::cabecalho(d), {c.registroValor()});
  // No pending row: nothing to write back or close.
  if (e.doc.vazio()) return;
  e.registro = e.doc.valor(0, 0);
  e.n = texto(e.registro);

  // 2.
  const QString extras = texto(coluna(e.doc, 0, "PARAMETROS_EXTRAS"));
  e.CidadeNFSe = ExtrairEntre(extras, "<xCidade", "</xCidade>");
  e.TipoEnvioNFSe = ExtrairEntre(extras, "<TipoEnvio", "</TipoEnvio>");
  e.TipoConsultaExtra = ExtrairEntre(extras, "<TipoConsulta", "</TipoConsulta>");
  // The component's CNPJ goes into every query: its digits, as the ERP may write it punctuated
  // ("11.222.333/0001-81") and the layouts take digits only (the eDOC road reads them through
  // SO_NUMERO).
  QString cnpj = texto(e.doc.valor(0, "TS_CpfCnpjRemetente"));
  cnpj.remove(QRegularExpression("[^0-9]"));
  if (!configurar(c, e, e.doc.valor(0, "EMPRESA"), texto(e.doc.valor(0, "TS_InscricaoMunicipalPrestador")), cnpj))
    return;

  // 3. A row marked by the ERP is only queried.
  if (verdadeiro(coluna(e.doc, 0, "CONSULTA_NFS"))) {
    e.somenteConsulta = true;
    const QString protocolo = texto(coluna(e.doc, 0, "PROTOCOLO")).trimmed();
    if (protocolo.size() >= 15) e.ProtocoloNFSe = protocolo;
    switch (texto(coluna(e.doc, 0, "TIPO_CONSULTA")).toInt()) {
      case 1: form_.TipoConsultaNFSe = 1; break;
      case 2:
        form_.TipoConsultaNFSe = 2;
        // The number of the note to query is the row's document number.
        e.NumeroNFSe = texto(coluna(e.doc, 0, "DOCUMENTO")).trimmed();
        break;
      case 3: form_.TipoConsultaNFSe = 0; break;
      default: break;
    }
  }
  if (retomarDoLog(c, e)) return;
  if (!e.somenteConsulta) {
    // 4 to 6.
    gerarTx2(c, e);
    if (!converterEAssinarTx2(c, e)) return;
    // 7.
    const QString tipo = texto(e.doc.valor(0, "TIPO_ENVIO")).trimmed();
    if (tipo == "S") {
      enviar(c, e, true);
    } else if (tipo == "A") {
      enviar(c, e, false);
    } else {
      e.parar = true;
      c.Situacao = situacao::Falha;
      proc_.IncluirLog(c, *e.log, e.registro, "ENVIAR XML");
      proc_.GravarLogErro(c, *e.log, "ERRO: Ao Enviar XML - Tipo Envio nao definido");
    }
    proc_.PostarLogOuMostrar(c, *e.log);
  }

  // 8.
  if (!e.parar) {
    tela("Protocolo: " + e.ProtocoloNFSe);
    if (!consultar(c, e)) return;
    if (!e.recusada) imprimirEEnviar(c, e);
    protocoloDoLoteEmissor(c, e);
  }
  // 9.
  GravarStatusFinalNFSeCabecalho(c, e);
}

// Step 4 of the TX2 road: the TX2 file (the template filled, or the row's ready text).
bool TFluxoNFSe::gerarTx2(ContextoComando& c, Estado& e) {
  tela(" 1. Gerar XML via TX2");
  if (fase) fase("tx2");
  const QVariant padrao = coluna(e.doc, 0, "TX2_CONTEUDO_PADRAO");
  QString tx2;
  if (nulo(padrao)) {
    const QString modelo = q(fb::textFileToUtf8(fb::readFile(pastaNFS() / "QuillNFSe.tx2")));
    tx2 = MontarTx2(modelo, e.doc, [&](const QString& m) { proc_.LogFalha(c, " Falha ao montar TX2 do Serviço " + m); });
    e.arquivoTx2 = pastaNFS() / s(e.n + ".tx2");
  } else {
    tx2 = padrao.toString();
    e.arquivoTx2 = pastaNFS() / "QuillNFSePadrao.tx2";
  }
  fb::writeFileAtomic(e.arquivoTx2, s(tx2));
  return true;
}

// Steps 5 and 6 of the TX2 road. False when the command ended.
bool TFluxoNFSe::converterEAssinarTx2(ContextoComando& c, Estado& e) {
  tela(" Converter Envio nfs-e TX2");
  if (fase) fase("conversao");
  proc_.IncluirLog(c, *e.log, e.registro, "GERAR XML");
  try {
    // A synchronous send takes the synchronous message of the city's layout.
    const int opcao = texto(e.doc.valor(0, "TIPO_ENVIO")).trimmed() == "S" ? 1 : 0;
    e.xml = q(ChamadaSemExtras([&] { return form_.qbkNFSeTrellis1->ConverterTx2(e.arquivoTx2.string(), opcao); }));
    std::error_code ec;
    fs::remove(e.arquivoTx2, ec);
    proc_.GravarLog(c, *e.log, "GERAR XML TX2", e.xml);
    proc_.PostarLog(*e.log);
  } catch (const std::exception& ex) {
    // The TX2 file stays for a look at what was converted.
    proc_.LogFalha(c, " Falha ao montar TX2 do Serviço " + erro(ex));
    if (!e.log->pendente()) proc_.IncluirLog(c, *e.log, e.registro, "GERAR XML");
    proc_.GravarLogErro(c, *e.log, erro(ex) + " " + ExtrairEntreTags(e.resposta, "<xMotivo>", "</xMotivo>"));
    proc_.PostarLogOuMostrar(c, *e.log);
    e.parar = true;
    return false;
  }
  tela(" Assinar nfs-e TX2");
  if (fase) fase("assinatura");
  proc_.IncluirLog(c, *e.log, e.registro, "ASSINAR XML");
  try {
    e.assinado = q(ChamadaSemExtras([&] { return form_.qbkProxyNFSe1->Assinar(s(e.xml), std::string()); }));
    proc_.MostrarXml("XML da NFS - Assinado", e.assinado);
    tela(" Assinatura do XML da NFS");
    proc_.GravarLog(c, *e.log, "ASSINAR XML", e.assinado);
    proc_.PostarLog(*e.log);
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Falha ao Assinar XML do Serviço " + erro(ex));
    if (!e.log->pendente()) proc_.IncluirLog(c, *e.log, e.registro, "ASSINAR XML");
    // The signer's reason, else the failure's own message (the row never says nothing).
    const QString motivo = ExtrairEntreTags(e.assinado, "<xMotivo>", "</xMotivo>");
    proc_.GravarLogErro(c, *e.log, motivo.isEmpty() ? erro(ex) : motivo);
    proc_.PostarLogOuMostrar(c, *e.log);
    c.Situacao = situacao::Falha;
    GravarStatusFinalNFSeCabecalho(c, e);
    return false;
  }
  return true;
}

db::Resultado TFluxoNFSe::enviosEDesfechos(const Estado& e) {
  const TabelaLog& t = e.log->tabela();
  return form_.Servidor.consultar(sql_nfse::enviosEDesfechos(form_.Servidor.dialeto(), t.tabela, t.chave), {e.registro});
}

bool TFluxoNFSe::retomarDoLog(ContextoComando& c, Estado& e) {
  const db::Resultado desfechos = enviosEDesfechos(e);
  if (notaAutorizadaNoLog(c, e, desfechos)) {
    gravarFinal(c, e);
    return true;
  }
  if (!e.somenteConsulta && seguirEnvioAnterior(c, e, desfechos)) e.somenteConsulta = true;
  return false;
}

// A send is followed, in the same run, by the query that settles the note and by the final write.
// A run that ended in between (the robot stopped or killed after the city took the lot) leaves the
// send as the last of the document's sends and outcomes in its log: the city has the lot, and may
// have issued the note already, so the lot (by its protocol, as after that send) or the RPS is
// queried and nothing is sent again. A document whose log ends with its note authorised, a note
// notaAutorizadaNoLog could not read again, is queried by its RPS, its protocol sought as after an
// RPS the city knew already. A document whose last send was settled otherwise (an inconsistent
// note, an error) is built and sent again, as the ERP asks.
bool TFluxoNFSe::seguirEnvioAnterior(ContextoComando& c, Estado& e, const db::Resultado& r) {
  if (r.vazio()) return false;
  const QString ultimo = texto(r.valor(r.tamanho() - 1, "STATUS")).trimmed();
  if (ultimo == "NFS-e AUTORIZADA") {
    e.jaInformado = true;
    form_.TipoConsultaNFSe = 1;
    const QString texto = " NFS-e do registro " + e.n + " já autorizada no log: consulta por RPS em vez de novo envio";
    proc_.MostrarStatus(c, texto.trimmed());
    tela(texto);
    return true;
  }
  if (ultimo != "ENVIAR XML") return false;
  const QString protocolo = protocoloDoEnvio(e, r, r.tamanho() - 1);
  e.ProtocoloNFSe = protocolo;
  // An asynchronous send's query: the lot on the eDOC road, on the TX2 road the lot when the row
  // asks for it; the RPS otherwise (after a synchronous send, or a send without a protocol).
  const bool lote = !protocolo.isEmpty() && (e.edoc || e.TipoConsultaExtra == "LOTE");
  form_.TipoConsultaNFSe = lote ? 0 : 1;
  const QString texto = " Lote do registro " + e.n + " já enviado" +
                        (protocolo.isEmpty() ? QString() : " (protocolo " + protocolo + ")") +
                        ": consulta " + (lote ? "do lote" : "por RPS") + " em vez de novo envio";
  proc_.MostrarStatus(c, texto.trimmed());
  tela(texto);
  return true;
}

// The log's "NFS-e AUTORIZADA" row is written before the note is printed and mailed, and those
// before the row's outcome: a document whose log ends with that row while its row still waits had
// its note recorded, printed and mailed by a run that could not write the outcome (the database
// refused it five times; the command was kept in NFE_ROBO_PENDENTES). The outcome is written now
// from what that log row holds: the reply it keeps, read as the step that wrote it read it, gives
// the note of the row's RPS and its own number; the protocol is the one of the lot that issued it.
// Nothing is sent, printed or mailed again and no second row is written. False (with a screen
// line) when that reply does not give the note's number: the note is queried instead.
bool TFluxoNFSe::notaAutorizadaNoLog(ContextoComando& c, Estado& e, const db::Resultado& r) {
  if (r.vazio()) return false;
  const int ultimo = r.tamanho() - 1;
  if (texto(r.valor(ultimo, "STATUS")).trimmed() != "NFS-e AUTORIZADA") return false;
  const QString etapa = texto(r.valor(ultimo, "MENSAGEM")).trimmed();
  const IdentidadeRps rps = identidadeRps(e);
  QString numero, motivo;
  try {
    const auto nota = NotaDoLog(*form_.qbkNFSeTrellis1, e.edoc, etapa, texto(r.valor(ultimo, "CONTEUDO")), rps,
                                texto(coluna(e.doc, 0, "DOCUMENTO")).trimmed(), motivo);
    if (nota) numero = q(nota->NumeroNFSe()).trimmed();
  } catch (const std::exception& ex) {
    motivo = erro(ex);
  }
  if (numero.isEmpty() && motivo.isEmpty()) motivo = "a NFS-e do " + descreverRps(rps) + " vem sem o número dela";
  // The protocol of the lot that issued the note: the lot queried (the last one sent), or after a
  // query by RPS the lot of the earlier sends that holds the note; a row only queried keeps the
  // protocol its columns give, a synchronous send has none.
  QString protocolo = e.ProtocoloNFSe;
  if (!numero.isEmpty() && !e.somenteConsulta) {
    protocolo.clear();
    if (etapa == kEtapaConsultaLote) {
      for (int i = ultimo; i >= 0 && protocolo.isEmpty(); --i)
        if (texto(r.valor(i, "STATUS")).trimmed() == "ENVIAR XML") protocolo = protocoloDoEnvio(e, r, i);
    } else if (etapa == kEtapaConsultaRps) {
      bool enviados = false;
      protocolo = loteEmissor(e, numero, QString(), enviados);
      if (protocolo.isEmpty() && enviados)
        tela(" Nenhum lote enviado do registro " + e.n + " traz a NFS-e " + numero + ": PROTOCOLO fica como estava");
    }
  }
  if (!numero.isEmpty()) motivo = ValorForaDasColunasNFSe(numero, protocolo);
  if (numero.isEmpty() || !motivo.isEmpty()) {
    tela(" O log " + e.log->tabela().tabela + " do registro " + e.n +
         " termina com a NFS-e autorizada, mas a resposta guardada nele não serve para gravar o status (" + motivo +
         "): a NFS-e é consultada");
    return false;
  }
  e.NumeroNFSe = numero;
  e.ProtocoloNFSe = protocolo;
  c.Situacao = situacao::Autorizada;
  if (PdfImpresso) c.ArquivoPDF = PdfImpresso(e.registro);
  const QString texto = " NFS-e " + numero + " do " + descreverRps(rps) + " já registrada no log " +
                        e.log->tabela().tabela + " por uma execução que não gravou o status: gravando o status, sem " +
                        "novo envio, impressão ou e-mail";
  proc_.MostrarStatus(c, texto.trimmed());
  tela(texto);
  return true;
}

std::shared_ptr<fb::nfse::IqbkRetConsultaNFSe> NotaDoLog(fb::nfse::TqbkNFSeTrellis& conversor, bool edoc,
                                                         const QString& etapa, const QString& resposta,
                                                         const IdentidadeRps& rps, const QString& numeroPedido,
                                                         QString& motivo) {
  motivo.clear();
  const std::string lida = s(resposta);
  std::shared_ptr<fb::nfse::IqbkRetConsultaLoteNFSe> lista;
  std::shared_ptr<fb::nfse::IqbkRetConsultaNFSe> nota;
  int tipo = 0;
  if (etapa == kEtapaConsultaLote) {
    lista = conversor.ConverterConsultaLote(lida);
  } else if (etapa == kEtapaEnvioSincrono || (edoc && etapa == kEtapaEnvioEdoc)) {
    lista = conversor.ConverterEnvioSincrono(lida);
  } else if (etapa == kEtapaConsultaRps || etapa == kEtapaConsultaNota) {
    tipo = etapa == kEtapaConsultaRps ? 1 : 2;
    nota = tipo == 1 ? conversor.ConverterConsultaNFSePorRps(lida) : conversor.ConverterConsultaNota(lida);
  } else {
    motivo = "etapa \"" + etapa + "\" desconhecida";
    return nullptr;
  }
  if ((lista ? lista->Status() : nota ? nota->Status() : -1) != fb::platform::kStatusNFSeSucesso) {
    motivo = "a resposta não é de sucesso";
    return nullptr;
  }
  if (lista) {
    const auto notas = lista->Notas();
    const int i = NotaDoRps(notas.get(), rps, motivo);
    return i < 0 ? nullptr : notas->Item(i);
  }
  motivo = notaDeOutroDocumento(tipo, *nota, rps, numeroPedido);
  return motivo.isEmpty() ? nota : nullptr;
}

QString TFluxoNFSe::protocoloDoEnvio(const Estado& e, const db::Resultado& r, int linha) {
  const TabelaLog& t = e.log->tabela();
  // Only an asynchronous send's converted reply is the send answer's: a synchronous one lists notes.
  if (t.colunaConvertido.isEmpty() || !texto(coluna(r, linha, t.colunaConvertido)).startsWith("<getRetornoEnvio>"))
    return QString();
  try {
    const auto envio = form_.qbkNFSeTrellis1->ConverterEnvio(s(texto(coluna(r, linha, "CONTEUDO"))));
    return envio->Status() == fb::platform::kStatusNFSeSucesso ? q(envio->Protocolo()).trimmed() : QString();
  } catch (const std::exception& ex) {
    tela(" Falha ao ler o protocolo do envio registrado no log " + t.tabela + ": " + erro(ex));
    return QString();
  }
}

// The RPS of the document: the TX2 header's columns, or the eDOC layout header's.
IdentidadeRps TFluxoNFSe::identidadeRps(const Estado& e) const {
  const db::Resultado& r = e.edoc ? e.cabRps : e.doc;
  const QString p = e.edoc ? "XML_" : "TS_";
  return {texto(coluna(r, 0, p + "NumeroRps")).trimmed(), texto(coluna(r, 0, p + "SerieRps")).trimmed(),
          texto(coluna(r, 0, p + "TipoRps")).trimmed()};
}

QString TFluxoNFSe::respostaLogada() const {
  if (!form_.ArquivoRetornoNFSe.isEmpty()) return q(fb::textFileToUtf8(fb::readFile(s(form_.ArquivoRetornoNFSe))));
  fb::nfse::TqbkNFSe* componente = form_.qbkProxyNFSe1 ? form_.qbkProxyNFSe1->GetComponenteNFSe() : nullptr;
  return *respostaSemArquivo_ && componente ? q(componente->GetLogXmlResposta()) : QString();
}

void TFluxoNFSe::esquecerRespostaLogada() {
  form_.ArquivoRetornoNFSe.clear();
  *respostaSemArquivo_ = false;
}

// *Send*: the signed XML, asynchronously (the protocol, and the reply the component logged) or
// synchronously (the reply itself). The pending log row is posted by the caller.
void TFluxoNFSe::enviar(ContextoComando& c, Estado& e, bool sincrono) {
  fb::nfse::TqbkProxyNFSe& proxy = *form_.qbkProxyNFSe1;
  fb::nfse::TqbkNFSeTrellis& conversor = *form_.qbkNFSeTrellis1;
  const QString etapa = e.edoc ? kEtapaEnvioEdoc : sincrono ? kEtapaEnvioSincrono : QString("ENVIO ASSINCRONO");
  if (fase) fase("transporte");
  try {
    if (!sincrono) {
      if (e.edoc) e.ProtocoloNFSe.clear();
      tela(" Envio Assincrono nfs-e");
      proc_.IncluirLog(c, *e.log, e.registro, etapa);
      esquecerRespostaLogada();
      const QString protocolo = q(ChamadaSemExtras([&] { return proxy.Enviar(s(e.assinado), std::string()); }));
      if (e.edoc) tela(" Protocolo nfs-e: " + protocolo);
      // The municipal reply is the component's reply log of this send.
      const QString resposta = respostaLogada();
      if (resposta.isEmpty()) throw ERobo("Arquivo de retorno do envio não foi gravado pelo componente");
      if (fase) fase("respostas");
      // The status, the reason and the protocol are the send answer's own, as the converter reads
      // them: never a tag in the converted text, which carries the city's messages unescaped.
      const auto envio = conversor.ConverterEnvio(s(resposta));
      proc_.RetornoConvertido = LerRetornoEnvio(*envio, e.ProtocoloNFSe);
      proc_.MostrarXml("XML da NFS - Enviado", resposta);
      tela(" Enviado XML da NFS");
      if (envio->Status() == fb::platform::kStatusNFSeSucesso) {
        proc_.GravarLog(c, *e.log, "ENVIAR XML", resposta);
        form_.TipoConsultaNFSe = e.edoc || e.TipoConsultaExtra == "LOTE" ? 0 : 1;
      } else if (envio->Status() == fb::platform::kStatusNFSeErro) {
        c.Situacao = situacao::Falha;
        proc_.GravarLogErro(c, *e.log, "ERRO: Ao Enviar XML " + q(envio->Motivo()));
        jaInformadoOuParar(e, *envio);
      }
      return;
    }
    tela(" Envio Sincrono nfs-e");
    proc_.IncluirLog(c, *e.log, e.registro, etapa);
    esquecerRespostaLogada();
    e.resposta = RespostaXml(ChamadaSemExtras([&] { return proxy.EnviarSincrono(s(e.assinado), std::string()); }));
    // A send the city refused answers "-1" and its reply log: the city's reply, with the reasons
    // of the refusal, is that log (the component's last, as after the asynchronous send).
    if (e.resposta.vista().substr(0, 2) == "-1") {
      try {
        const QString logada = respostaLogada();
        if (!logada.isEmpty()) e.resposta = RespostaXml(logada);
      } catch (const std::exception&) {
      }
    }
    form_.ModoImpressaoNFSe = 3;
    if (fase) fase("respostas");
    const auto retorno = conversor.ConverterEnvioSincrono(e.resposta.vista());
    proc_.RetornoConvertido = LerRetornoEnvioSincronoUtf8(*retorno);
    proc_.MostrarXml("XML da NFS - Enviado", e.resposta);
    tela(" Enviado XML da NFS");
    if (retorno->Status() == fb::platform::kStatusNFSeErro) {
      c.Situacao = situacao::Falha;
      proc_.GravarLogErro(c, *e.log, "ERRO: Ao Enviar XML");
      jaInformadoOuParar(e, *retorno);
      return;
    }
    proc_.GravarLog(c, *e.log, "ENVIAR XML", e.resposta);
    // A reply that holds the document's own note settles it; otherwise the note is queried by its
    // RPS.
    QString numero, semNota;
    std::shared_ptr<fb::nfse::IqbkListaNotasNFSe> notas;
    int i = -1;
    if (retorno->Status() == fb::platform::kStatusNFSeSucesso) notas = retorno->Notas();
    // A success that lists no note (a 2.01 lot whose RPS were all converted) is followed by the query.
    if (notas && notas->Count() > 0) {
      i = NotaDoRps(notas.get(), identidadeRps(e), semNota);
      if (i >= 0) numero = q(notas->Item(i)->NumeroNFSe()).trimmed();
    }
    if (!semNota.isEmpty()) tela(" " + semNota);
    if (i >= 0 && numero.isEmpty())
      tela(" A resposta do envio traz a NFS-e do " + descreverRps(identidadeRps(e)) +
           " sem o número dela: consulta da NFS-e por RPS");
    if (!numero.isEmpty()) {
      e.liquidada = true;
      proc_.PostarLog(*e.log);
      proc_.IncluirLog(c, *e.log, e.registro, etapa);
      if (notas->Count() > 1) {
        proc_.RetornoConvertido = LerRetornoEnvioSincronoUtf8(*retorno, i);
        somenteANota(e, fb::platform::TTipoConversaoNFSe::EnvioSincrono, i, *notas->Item(i), notas->Count());
      }
      proc_.GravarLog(c, *e.log, "NFS-e AUTORIZADA", e.resposta);
      if (!recusarValores(c, e, numero)) {
        c.Situacao = situacao::Autorizada;
        e.NumeroNFSe = numero;
      }
    } else {
      form_.TipoConsultaNFSe = 1;
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, " Falha ao Enviar XML do Serviço " + erro(ex));
    if (!e.log->pendente()) proc_.IncluirLog(c, *e.log, e.registro, etapa);
    proc_.GravarLogErro(c, *e.log, "ERRO: Ao enviar xml >" + erro(ex));
    e.parar = true;
    c.Situacao = situacao::Falha;
  }
}

// A send the city refused because it knows the RPS already (an earlier send issued its note): the
// note is queried by its RPS, as the NF-e does after a duplicate. Any other refusal stops the
// command before its queries.
void TFluxoNFSe::jaInformadoOuParar(Estado& e, const fb::nfse::IqbkRetCustom& recusa) {
  if (!RpsJaInformado(recusa)) {
    e.parar = true;
    return;
  }
  e.jaInformado = true;
  e.protocoloRecusado = e.ProtocoloNFSe;
  tela(" RPS já informado à prefeitura: consulta da NFS-e por RPS");
  form_.TipoConsultaNFSe = 1;
}

void TFluxoNFSe::somenteANota(Estado& e, fb::platform::TTipoConversaoNFSe tipo, int indice,
                              const fb::nfse::IqbkRetConsultaNFSe& nota, int notas) {
  if (e.notaSeparada != indice) separarNota(e, tipo, indice, nota);
  tela(" A resposta traz " + QString::number(notas) + " NFS-e: gravada, impressa e enviada só a NFS-e " +
       q(nota.NumeroNFSe()).trimmed() + ", do " + descreverRps(rpsDaNota(nota)));
}

// The reply held becomes its message with the note at `indice` alone.
void TFluxoNFSe::separarNota(Estado& e, fb::platform::TTipoConversaoNFSe tipo, int indice,
                             const fb::nfse::IqbkRetConsultaNFSe& nota) {
  // A message that cannot be cut (a converted one always can) gives way to the note's own element.
  QString xml;
  try {
    xml = q(form_.qbkNFSeTrellis1->MensagemDaNota(tipo, e.resposta.vista(), indice));
  } catch (const std::exception&) {
  }
  if (xml.trimmed().isEmpty()) xml = q(nota.XML());
  e.resposta = RespostaXml(xml);
  e.notaSeparada = indice;
}

// *Queries*: the lot by protocol, the NFS-e by RPS or by number, as TipoConsultaNFSe says, pass
// after pass while the lot is processed.
bool TFluxoNFSe::consultar(ContextoComando& c, Estado& e) {
  if (e.liquidada) return true;
  fb::nfse::TqbkProxyNFSe& proxy = *form_.qbkProxyNFSe1;
  fb::nfse::TqbkNFSeTrellis& conversor = *form_.qbkNFSeTrellis1;
  const int tipo = form_.TipoConsultaNFSe;
  if (!((tipo == 0 && !e.ProtocoloNFSe.isEmpty()) || tipo == 1 || tipo == 2)) return true;
  const QString etapa = tipo == 0 ? kEtapaConsultaLote : tipo == 1 ? kEtapaConsultaRps : kEtapaConsultaNota;
  const IdentidadeRps rps = identidadeRps(e);
  // The number a query by number asks for (the query's reply then writes the note's own).
  const QString numeroPedido = tipo == 2 ? e.NumeroNFSe : QString();
  // The lot's notes, or the note the query by RPS or by number answered.
  std::shared_ptr<fb::nfse::IqbkRetConsultaLoteNFSe> lote;
  std::shared_ptr<fb::nfse::IqbkRetConsultaNFSe> nota;
  bool processando = false;
  try {
    do {
      if (!e.edoc && tipo != 2) tela("IE: " + q(form_.qbkNFSe1->GetInscricaoMunicipal()));
      tela(" " + etapa);
      proc_.IncluirLog(c, *e.log, e.registro, etapa);
      if (fase) fase("transporte");
      // The reply is held as the command's reply (its UTF-8 text, shared with the log row that
      // keeps it) and converted from there, also when the conversion fails. The component's last
      // log (the reply as it came) goes first: the robot never reads it, and the reply of a city
      // that sends its message escaped shares no stretch with the message, so the log would hold
      // a reply of many MB once more while it is converted and written. Such a reply is kept in a
      // file of its own (RespostaXml::guardada), which each step reads and lets go.
      const auto converter = [&](std::string dada, auto&& conversao) {
        if (fb::nfse::TqbkNFSe* componente = proxy.GetComponenteNFSe()) componente->LiberarTextosRetidos();
        e.resposta = RespostaXml::guardada(std::move(dada));
        e.notaSeparada = -1;
        conversao(e.resposta.vista());
      };
      if (tipo == 0) {
        std::string recebida =
            ChamadaSemExtras([&] { return proxy.ConsultarLote(s(e.ProtocoloNFSe), std::string()); });
        form_.ModoImpressaoNFSe = 3;
        if (fase) fase("respostas");
        converter(std::move(recebida), [&](std::string_view t) { lote = conversor.ConverterConsultaLote(t); });
        proc_.MostrarXml("XML da NFS - Consultado", e.resposta);
        // A lot of several notes among which the document's own: the reply held becomes that note's
        // message now, before the converted reply lists them all, so that a lot of many MB is not
        // held beside that list (a lot in processing is written as it came).
        if (lote->Status() == fb::platform::kStatusNFSeSucesso) {
          const auto notas = lote->Notas();
          QString semNota;
          const int i = notas && notas->Count() > 1 ? NotaDoRps(notas.get(), rps, semNota) : -1;
          if (i >= 0) separarNota(e, fb::platform::TTipoConversaoNFSe::ConsultaLote, i, *notas->Item(i));
        }
        proc_.RetornoConvertido = LerRetornoConsultaLoteUtf8(*lote);
        if (e.edoc) e.retornoE4 = loteRecusadoComProtocolo(*lote);
      } else if (tipo == 1) {
        e.NumeroRPS = rps.numero;
        e.SerieRPS = rps.serie;
        e.TipoRPS = rps.tipo;
        std::string recebida = ChamadaSemExtras(
            [&] { return proxy.ConsultarNFSePorRPS(s(e.NumeroRPS), s(e.SerieRPS), s(e.TipoRPS), std::string()); });
        form_.ModoImpressaoNFSe = 3;
        if (fase) fase("respostas");
        converter(std::move(recebida), [&](std::string_view t) { nota = conversor.ConverterConsultaNFSePorRps(t); });
        proc_.MostrarXml("XML da NFS - Consultado", e.resposta);
        proc_.RetornoConvertido = LerRetornoConsultaNFSeUtf8(*nota, e.NumeroNFSe);
      } else {
        std::string recebida =
            ChamadaSemExtras([&] { return proxy.ConsultarNota(s(e.NumeroNFSe), std::string()); });
        form_.ModoImpressaoNFSe = 3;
        if (fase) fase("respostas");
        converter(std::move(recebida), [&](std::string_view t) { nota = conversor.ConverterConsultaNota(t); });
        proc_.MostrarXml("XML da NFS - Consultado", e.resposta);
        proc_.RetornoConvertido = LerRetornoConsultaNFSeUtf8(*nota, e.NumeroNFSe);
      }
      tela(" Consultando XML da NFS");
      // The reply's own status, as the converter read it: the converted text carries the notes'
      // values and the city's messages unescaped, and a status tag inside one of them says nothing.
      processando = (lote ? lote->Status() : nota->Status()) == fb::platform::kStatusNFSeProcessando;
      if (processando) {
        proc_.GravarLog(c, *e.log, "PROCESSANDO NO WEBSERVICE", e.resposta);
        proc_.PostarLog(*e.log);
        tela(" PROCESSANDO NO WEBSERVICE");
        ++c.ContadorTentativas;
        QThread::msleep(static_cast<unsigned long>(pausaProcessamentoMs));
        if (c.ContadorTentativas >= 5) {
          if (e.edoc && tipo == 1) c.Situacao = situacao::Falha;
          gravarFinal(c, e);
          return false;
        }
      }
    } while (processando && !e.semCertificado);
  } catch (const std::exception& ex) {
    const QString m = erro(ex);
    if (tipo == 0) proc_.LogFalha(c, " Falha ao Consultar Lote RPS " + m);
    else if (tipo == 1) proc_.LogFalha(c, " Falha ao Consultar NFse por RPS " + m);
    else proc_.LogFalha(c, " Falha ao Consultar Nota " + m);
    if (!e.log->pendente()) proc_.IncluirLog(c, *e.log, e.registro, etapa);
    proc_.GravarLogErro(c, *e.log, (tipo == 0 ? "ERRO: Ao Consultar Lote RPS >"
                                    : tipo == 1 ? "ERRO: Ao Consultar NFse por RPS >"
                                                : "ERRO: Ao Consultar Nota >") +
                                       m);
    proc_.PostarLogOuMostrar(c, *e.log);
    if (e.edoc && tipo == 1) c.Situacao = situacao::Falha;
    return !e.semCertificado;
  }
  if (e.semCertificado) return false;
  // A lot refused because the city knows its RPS already: the note an earlier lot issued is
  // queried by its RPS (the refusal's row gives way to that query's).
  if (tipo == 0 && RpsJaInformado(*lote)) {
    e.log->descartar();
    e.jaInformado = true;
    e.protocoloRecusado = e.ProtocoloNFSe;
    tela(" RPS já informado à prefeitura (" + q(lote->Motivo()) + "): consulta da NFS-e por RPS");
    form_.TipoConsultaNFSe = 1;
    return consultar(c, e);
  }
  // A lot settles its note only by listing it: a success without notes is no issued note.
  bool sucesso = (lote ? lote->Status() : nota->Status()) == fb::platform::kStatusNFSeSucesso;
  if (sucesso && lote) {
    const auto notas = lote->Notas();
    sucesso = notas && notas->Count() > 0;
  }
  if (sucesso) {
    // The note recorded is the document's own: the lot's note of its RPS, the RPS query's note
    // when it is of that RPS.
    QString numero, semNota;
    if (tipo == 0 && lote) {
      const auto notas = lote->Notas();
      const int i = NotaDoRps(notas.get(), rps, semNota);
      if (i >= 0) {
        numero = q(notas->Item(i)->NumeroNFSe()).trimmed();
        if (notas->Count() > 1) {
          proc_.RetornoConvertido = LerRetornoConsultaLoteUtf8(*lote, i);
          somenteANota(e, fb::platform::TTipoConversaoNFSe::ConsultaLote, i, *notas->Item(i), notas->Count());
        }
      }
    } else if (nota) {
      semNota = notaDeOutroDocumento(tipo, *nota, rps, numeroPedido);
      // The query's note is the reply's first.
      if (semNota.isEmpty() && nota->NotasDaResposta() > 1)
        somenteANota(e,
                     tipo == 1 ? fb::platform::TTipoConversaoNFSe::ConsultaNFSePorRps
                               : fb::platform::TTipoConversaoNFSe::ConsultaNota,
                     0, *nota, nota->NotasDaResposta());
    }
    // The number is the identified note's own number element, as the city's profile reads it: a
    // "Numero" found elsewhere in the reply is another element's (the RPS's, the taker's address).
    if (semNota.isEmpty() && tipo != 0 && nota) numero = q(nota->NumeroNFSe()).trimmed();
    if (!semNota.isEmpty()) {
      // Not the document's note: nothing is recorded, printed or mailed, and the row says why.
      proc_.GravarLog(c, *e.log, "NFS-e INCONSISTENTE", e.resposta);
      proc_.GravarLogErro(c, *e.log, semNota);
      proc_.LogFalha(c, " " + semNota);
      e.recusada = true;
      e.NumeroNFSe.clear();
      c.Situacao = situacao::Falha;
    } else if (numero.isEmpty()) {
      // The city holds the note as issued and gives no number of it: the row is neither closed
      // (the ERP prints, mails and cancels a note by its number) nor failed (the city has the
      // note). It stays pending, its log row keeping the reply and saying why (a status no later
      // run takes as the lot's outcome, so that the lot or the RPS is queried again).
      e.semNumero = "A resposta da prefeitura dá a NFS-e do " + descreverRps(rps) +
                    " como emitida, sem o número dela: a NFS-e fica pendente até uma consulta trazer o número";
      c.EtapaLog += " -> " + e.semNumero;
      proc_.GravarLog(c, *e.log, "NFS-e SEM NÚMERO", e.resposta);
      tela(" " + e.semNumero);
      e.NumeroNFSe.clear();
    } else {
      proc_.GravarLog(c, *e.log, "NFS-e AUTORIZADA", e.resposta);
      if (!recusarValores(c, e, numero)) {
        c.Situacao = situacao::Autorizada;
        e.NumeroNFSe = numero;
      }
    }
  } else {
    proc_.GravarLog(c, *e.log, "NFS-e INCONSISTENTE", proc_.RetornoConvertido.utf8());
    if (e.edoc && tipo != 0) c.Situacao = situacao::Falha;
  }
  // The converted notes have given all they are read for: a lot of many MB is not held by them
  // while its log row is written beside the reply and its converted text.
  lote.reset();
  nota.reset();
  proc_.PostarLogOuMostrar(c, *e.log);
  return true;
}

// A note recovered after the city refused its RPS as already informed was issued by an earlier lot,
// not by the one refused: the row takes the protocol of that lot (loteEmissor). When none holds it
// (the answer of the send that issued it never reached the robot), the row's PROTOCOLO is left as
// it was, never the refused lot's.
void TFluxoNFSe::protocoloDoLoteEmissor(ContextoComando& c, Estado& e) {
  if (!e.jaInformado || c.Situacao != situacao::Autorizada) return;
  e.ProtocoloNFSe.clear();
  if (e.NumeroNFSe.isEmpty()) return;
  bool enviados = false;
  e.ProtocoloNFSe = loteEmissor(e, e.NumeroNFSe, e.protocoloRecusado, enviados);
  if (!e.ProtocoloNFSe.isEmpty()) return;
  tela(" NFS-e " + e.NumeroNFSe + " emitida por um lote anterior cuja resposta não foi registrada" +
       (e.protocoloRecusado.isEmpty() ? QString() : " (o lote " + e.protocoloRecusado + " foi recusado)") +
       ": PROTOCOLO fica como estava");
}

QString TFluxoNFSe::loteEmissor(Estado& e, const QString& numero, const QString& recusado, bool& enviados) {
  QStringList protocolos;
  try {
    const db::Resultado r = enviosEDesfechos(e);
    for (int i = r.tamanho() - 1; i >= 0; --i) {
      if (texto(r.valor(i, "STATUS")).trimmed() != "ENVIAR XML") continue;
      const QString p = protocoloDoEnvio(e, r, i);
      if (!p.isEmpty() && p.size() <= 50 && p != recusado.trimmed() && !protocolos.contains(p)) protocolos << p;
    }
  } catch (const std::exception& ex) {
    tela(" Falha ao ler os envios anteriores da NFS-e: " + erro(ex));
  }
  enviados = !protocolos.isEmpty();
  fb::nfse::TqbkProxyNFSe& proxy = *form_.qbkProxyNFSe1;
  const IdentidadeRps rps = identidadeRps(e);
  // A few of the latest sends: the lot that issued the note is the last one whose answer was lost.
  for (const QString& p : protocolos.mid(0, 3)) {
    try {
      const std::string recebida = ChamadaSemExtras([&] { return proxy.ConsultarLote(s(p), std::string()); });
      const auto lote = form_.qbkNFSeTrellis1->ConverterConsultaLote(recebida);
      if (lote->Status() != fb::platform::kStatusNFSeSucesso) continue;
      const auto notas = lote->Notas();
      QString motivo;
      const int i = NotaDoRps(notas.get(), rps, motivo);
      if (i < 0 || numeroRps(q(notas->Item(i)->NumeroNFSe())) != numeroRps(numero)) continue;
      tela(" NFS-e " + numero + " emitida pelo lote de protocolo " + p);
      return p;
    } catch (const std::exception& ex) {
      tela(" Falha ao consultar o lote de protocolo " + p + ": " + erro(ex));
    }
  }
  return QString();
}

// A note the municipality issued whose number or protocol the row cannot hold fails here, before
// anything is printed or mailed: its pending log row (which keeps the reply) becomes the error with
// the reason, the situation "3", and the number and protocol are not written. True when refused.
bool TFluxoNFSe::recusarValores(ContextoComando& c, Estado& e, const QString& numero) {
  const QString motivo = ValorForaDasColunasNFSe(numero, e.ProtocoloNFSe);
  if (motivo.isEmpty()) return false;
  e.recusada = true;
  c.Situacao = situacao::Falha;
  e.NumeroNFSe.clear();
  if (e.ProtocoloNFSe.size() > 50) e.ProtocoloNFSe.clear();
  proc_.GravarLogErro(c, *e.log, motivo);
  proc_.LogFalha(c, " " + motivo);
  return true;
}

// Printing and e-mail of the NFS-e (nothing while they are not installed).
void TFluxoNFSe::imprimirEEnviar(ContextoComando& c, Estado& e) {
  // A note whose log rows could not be written, or that came without its number, is neither
  // printed nor mailed here: the run that records it does both (gravarStatusFinal keeps it pending).
  if (!proc_.FalhaGravacaoLog.isEmpty() || !e.semNumero.isEmpty()) return;
  e.desfechoNoLog = true;
  // The converted reply is read for the log rows only, and the query's was the command's last: it
  // goes before the print, which makes the note in its own forms (a note of many MB is not held
  // once more through them).
  proc_.RetornoConvertido.clear();
  const QVariant empresa = e.doc.valor(0, "EMPRESA");
  try {
    if (ImprimirNFSe) ImprimirNFSe(c, texto(coluna(e.doc, 0, "IMPRESSORA")), empresa, e.resposta, e.registro);
    // Only a note the city issued goes to the taker, as it is the only one printed.
    if (c.Situacao != situacao::Autorizada) return;
    if (e.edoc) {
      if (!EnviarEmailNFSeEdoc) return;
      // The recipient: the layout header's own column when it has one, else the GINFES layout's.
      const QString tabela = !e.tabCabecalho.isEmpty() && e.cabRps.indiceColuna("XML_EmailTomador") >= 0
                                 ? e.tabCabecalho
                                 : QString("NFS_GINFES_RPS");
      const db::Resultado r = form_.Servidor.consultar(
          sql_nfse::emailTomador(form_.Servidor.dialeto(), proc_.TabelaConferida(tabela)), {e.registro});
      EnviarEmailNFSeEdoc(c, r.vazio() ? QString() : texto(r.valor(0, 0)), empresa, e.resposta, e.NumeroNFSe);
    } else if (EnviarEmailNFSe) {
      EnviarEmailNFSe(c, texto(coluna(e.doc, 0, "TS_EmailTomador")), empresa, e.resposta, e.NumeroNFSe);
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, erro(ex));
  }
}

// ----------------------------------------------------------------------------- write-back

void TFluxoNFSe::gravarFinal(ContextoComando& c, Estado& e) {
  if (e.edoc) GravarStatusFinalNFSe(c, e);
  else GravarStatusFinalNFSeCabecalho(c, e);
}

void TFluxoNFSe::GravarStatusFinalNFSe(ContextoComando& c, Estado& e) { gravarStatusFinal(c, e); }

void TFluxoNFSe::GravarStatusFinalNFSeCabecalho(ContextoComando& c, Estado& e) { gravarStatusFinal(c, e); }

// The final status of either road, with the PDF when there is one, tried again with pauses; the
// document's closing call follows a write that went through.
void TFluxoNFSe::gravarStatusFinal(ContextoComando& c, Estado& e) {
  if (fase) fase("gravacao");
  // A run whose log could not take its rows (a full disk, a database refusing them) has no
  // outcome the ERP may read, whatever the city answered: an issued note without its log row is
  // not closed, a note the city may have issued is not failed. The row stays pending and the
  // command runs again; the run that can record follows the lot up (seguirEnvioAnterior) or
  // meets the RPS the city knows already.
  if (!proc_.FalhaGravacaoLog.isEmpty() && !e.desfechoNoLog) {
    proc_.ManterPendentePorFalhaDeLog(c, "da NFS-e", "a NFS-e");
    return;
  }
  // A note the city authorised without its number: nothing is written, and the command stays
  // recorded for a later run whose query gives the number.
  if (!e.semNumero.isEmpty()) {
    proc_.ManterPendente(c, e.semNumero);
    return;
  }
  const QString reg = c.registroTexto();
  const ParametrosPagina par = form_.parametros();
  auto linha = [&](const QString& t) { form_.adicionarLinhaTela(dataHoraLog() + "-" + reg + t); };
  const auto gravar = [&] {
    linha(" Iniciando Gravação do Status Final");
    QVariantList valores;
    bool numero = false, protocolo = false;
    if (e.edoc) {
      // MANAGER_EDOCS: the number of an authorised note; the protocol kept while it is still good.
      valores << db::inteiroOuNulo(c.Situacao);
      numero = c.verbo == "PROCESSAR_NFS" && c.Situacao == situacao::Autorizada;
      if (numero) valores << numeroNota(e.NumeroNFSe);
      const bool manter = c.Situacao == situacao::Autorizada || (!e.ProtocoloNFSe.isEmpty() && e.retornoE4);
      valores << db::textoOuNulo(manter ? e.ProtocoloNFSe : QString()) << db::textoOuNulo(QString());
    } else {
      // NFS_CABECALHO: the number when known, a protocol longer than ten characters.
      valores << c.Situacao;
      numero = !e.NumeroNFSe.isEmpty();
      if (numero) valores << e.NumeroNFSe << numeroNota(e.NumeroNFSe);
      protocolo = e.ProtocoloNFSe.size() > 10;
      if (protocolo) valores << e.ProtocoloNFSe;
    }
    bool pdf = false;
    if (!c.ArquivoPDF.isEmpty()) {
      try {
        valores << arquivoPdfBanco(s(c.ArquivoPDF), form_.Servidor.tipo());
        pdf = true;
      } catch (const std::exception& ex) {
        proc_.LogFalha(c, " Falha ao Gravar PDF na Base " + erro(ex));
      }
    }
    valores << e.registro;
    gravarCabecalho(e.edoc ? sql_nfse::statusFinalEdoc(numero, pdf) : sql_nfse::statusFinalCabecalho(numero, protocolo, pdf),
                    valores);
    if (pdf) {
      linha(" PDF Salvo na Banco Dados " + c.ArquivoPDF);
      std::error_code ec;
      if (!par.guardarPdfPasta && !fs::remove(s(c.ArquivoPDF), ec) && ec)
        proc_.LogFalha(c, " Falha ao Deletar PDF da Pasta " + q(ec.message()));
    }
    try {
      proc_.ChamarSpFinal(c);
    } catch (const std::exception&) {
    }
    linha(" Status Final/PDF Inseridos com Sucesso...");
    mostrar(c, "Aguardando chamada....");
  };
  const auto falha = [&](const QString& m) { proc_.LogFalha(c, " Falha ao Gravar Status Final " + m); };
  if (proc_.GravarComTentativas(gravar, falha, 5, pausaGravacaoMs)) return;
  // The row still says "pending": the command stays recorded, so that it is not lost.
  proc_.ManterPendente(c, "Status Final da NFS-e não gravado após 5 tentativas. Situação: " + c.Situacao +
                              " Número: " + e.NumeroNFSe + " Protocolo: " + e.ProtocoloNFSe);
}

// ----------------------------------------------------------------------------- SQL

namespace sql_nfse {

QString documentoEdoc(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("MANAGER_EDOCS") + " WHERE REGISTRO_eDOC = ? AND STATUS IN (2, 11)";
}
QString cabecalho(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("NFS_CABECALHO") + " WHERE REGISTRO_NFS = ? AND STATUS = '2' ORDER BY 1";
}
QString layout(const db::SqlDialeto& d, const QString& tabela) {
  return "SELECT * FROM " + d.semBloqueio(tabela) + " WHERE REGISTRO_EDOC = ?";
}
QString inscricoes(const db::SqlDialeto& d) {
  return "SELECT " + d.soNumero("B.INSCRICAO_FEDERAL") + " AS INSCRICAO_FEDERAL, " + d.soNumero("B.INSCRICAO_MUNICIPAL") +
         " AS INSCRICAO_MUNICIPAL FROM " + d.semBloqueio("EMPRESAS_USUARIAS", "A") + " JOIN " +
         d.semBloqueio("ENTIDADES", "B") + " ON B.ENTIDADE = A.ENTIDADE WHERE A.EMPRESA_USUARIA = ?";
}
QString cidadeDaEntidade(const db::SqlDialeto& d) {
  return "SELECT REPLACE(CIDADE, ' ', '') AS CIDADE FROM " + d.semBloqueio("ENDERECOS") + " WHERE ENTIDADE = ?";
}
QString emailTomador(const db::SqlDialeto& d, const QString& tabela) {
  return "SELECT XML_EmailTomador FROM " + d.semBloqueio(tabela) + " WHERE REGISTRO_EDOC = ?";
}
QString enviosEDesfechos(const db::SqlDialeto& d, const QString& tabela, const QString& chave) {
  // The log's first column is its identity: the rows in the order they were written.
  return "SELECT * FROM " + d.semBloqueio(tabela) + " WHERE " + chave +
         " = ? AND STATUS IN ('ENVIAR XML', 'NFS-e AUTORIZADA', 'NFS-e INCONSISTENTE', 'ERRO') ORDER BY 1";
}
QString statusFinalEdoc(bool numero, bool pdf) {
  return QString("UPDATE MANAGER_EDOCS SET STATUS = ?") + (numero ? ", NF_NUMERO = ?" : "") +
         ", PROTOCOLO = ?, XML_CONTINGENCIA = ?" + (pdf ? ", PDF = ?" : "") + " WHERE REGISTRO_eDOC = ?";
}
QString statusFinalCabecalho(bool numero, bool protocolo, bool pdf) {
  return QString("UPDATE NFS_CABECALHO SET STATUS = ?") + (numero ? ", DOCUMENTO = ?, NF_NUMERO = ?" : "") +
         (protocolo ? ", PROTOCOLO = ?" : "") + (pdf ? ", PDF = ?" : "") + " WHERE REGISTRO_NFS = ?";
}
QStringList todas(const db::SqlDialeto& d) {
  return {documentoEdoc(d),
          cabecalho(d),
          layout(d, d.identificador("NFS_GINFES_RPS")),
          inscricoes(d),
          cidadeDaEntidade(d),
          emailTomador(d, d.identificador("NFS_GINFES_RPS")),
          enviosEDesfechos(d, "NFS_LOG", "REGISTRO_NFS"),
          enviosEDesfechos(d, "MANAGER_EDOC_LOG", "REGISTRO_eDOC"),
          statusFinalEdoc(true, true),
          statusFinalCabecalho(true, true, true),
          d.consultaDefinicaoCampos()};
}

}  // namespace sql_nfse

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TFluxoNFSe> InstalarFluxoNFSe(TFAgente& form) {
  fb::nfse::RegistrarColecoesNFSe();
  if (!form.qbkNFSe1) form.qbkNFSe1 = std::make_shared<fb::nfse::TqbkNFSe>();
  if (!form.qbkProxyNFSe1) {
    form.qbkProxyNFSe1 = std::make_shared<fb::nfse::TqbkProxyNFSe>();
    form.qbkProxyNFSe1->SetComponenteNFSe(form.qbkNFSe1.get());
  }
  if (!form.qbkNFSeDataSet1) {
    form.qbkNFSeDataSet1 = std::make_shared<fb::nfse::TqbkNFSeDataSet>();
    form.qbkNFSeDataSet1->SetMappingFileName("Mapping.txt");
    form.qbkNFSeDataSet1->SetConfigSection("ENVIAR");
    form.qbkNFSeDataSet1->SetDataSetPrincipal("Rps");
  }
  if (!form.qbkNFSeTrellis1) {
    form.qbkNFSeTrellis1 = std::make_shared<fb::nfse::TqbkNFSeTrellis>();
    form.qbkNFSeTrellis1->SetDelimitadorDaLinha("\r\n");
    form.qbkNFSeTrellis1->SetDelimitadorDoCampo(";");
  }
  auto fluxo = std::make_shared<TFluxoNFSe>(form);
  // The official schema packages, by default the folder this build was made with; section
  // "NFSe" of Configuracao.ini names them and the component's file server and print service.
  fluxo->pastaPacotesEsquemas = FISCO_SCHEMAS_DIR;
  const fs::path configuracao = form.inicio().home / "Configuracao.ini";
  if (fs::exists(configuracao)) {
    const fb::IniFile ini(configuracao);
    const std::string pasta = ini.readString("NFSe", "PastaPacotesEsquemas");
    if (!pasta.empty()) fluxo->pastaPacotesEsquemas = fb::toPosixPath(pasta);
    fluxo->enderecoServidorArquivos = QString::fromStdString(ini.readString("NFSe", "EnderecoServidorArquivos"));
    fluxo->enderecoServicoImpressao = QString::fromStdString(ini.readString("NFSe", "EnderecoServicoImpressao"));
  }
  form.Processador->registrarSecao({"PROCESSAR_NFS"}, [fluxo](ContextoComando& c) { fluxo->ProcessarNFS(c); });
  form.Processador->registrarSecao({"PROCESSAR_NFSE"}, [fluxo](ContextoComando& c) { fluxo->ProcessarNFSe(c); });
  return fluxo;
}

}  // namespace robo

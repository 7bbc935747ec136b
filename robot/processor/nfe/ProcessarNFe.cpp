/*
 * Takes one invoice from its database rows to an NF-e accepted or refused by the tax authority,
 * and writes the outcome back to the header row. ProcessarNFe sets up a state that lives for one
 * command; executar reads and prepares, montar builds and signs the XML, enviarEConsultar sends it
 * and asks for the result, blocoDestinatario gets the recipient XML, prints and mails, and
 * finalizar records the status. The steps talk to one another through the command's situation,
 * receipt and key, through FalhaEnvio, and through a log row that is opened before a step and then
 * posted or discarded. The reply readers near the top turn the authority's XML into plain values
 * and verdicts without touching the database. The installer at the end ties the flow to the fiscal
 * components, the form's buttons and the PROCESSAR_NFE command.
 */
#include "robot/processor/nfe/ProcessarNFe.h"

#include "common/Encoding.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeDPEC.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "robot/AGENTE_V05.h"
#include "robot/processor/shared/ConteudoAutorizado.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/shared/PdfBanco.h"
#include "robot/processor/nfe/EditorModelos.h"
#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfe/ImpressaoNFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/processor/nfe/uNFeEmailEnvioThread.h"
#include "robot/uDebug.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/SqlEmpresa.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

QString texto(const QVariant& v) { return TextoColuna(v); }

bool nulo(const QVariant& v) { return v.isNull() || !v.isValid(); }

bool chave44(const QString& t) { return ChaveAcesso44(t); }

// The key of a note's XML (the Id of infNFe, without "NFe").
QString chaveDoXml(const QString& xml) {
  // The pattern stays inside the opening infNFe tag, so an Id of another element, such as a
  // signature reference, is not taken for the key. Without a match of exactly 44 digits the
  // general key extractor is tried.
  static const QRegularExpression re("<infNFe[^>]*\\sId=\"NFe(\\d{44})\"");
  const auto m = re.match(xml);
  return m.hasMatch() ? m.captured(1) : ObterChaveAcesso(xml, 2);
}

// ---- Value formatting: the lists of each table, tested in order, first hit wins (the test is
// case-sensitive and by substring of the list's text, as the lists are written).
struct Formato {
  QString lista;
  int casas;  // -1: left-padded with zeros to 3
};

const QString kItensValor =
    "XML_vProd_I11,XML_vFrete_I15,XML_vSeg_I16,XML_vDesc_I17,XML_vOutro_I17a,XML_vPMC_K06,XML_vBC_N15,XML_pICMS_N16,"
    "XML_vICMS_N17,XML_pMVAST_N19,XML_pRedBCST_N20,XML_vBCST_N21,XML_pICMSST_N22,XML_vICMSST_N23,XML_pRedBC_N14,"
    "XML_vBCSTRet_N26,XML_vICMSSTRet_N27,XML_pIMSST_N22,XML_vBCSTDest_N31,XML_vICMSSTDest_N32,XML_pCredSN_N29,"
    "XML_vCredICMSSN_N30,XML_vBC_O10,XML_pIPI_O13,XML_vIPI_O14,XML_vBC_P02,XML_vDespAdu_P03,XML_vII_P04,XML_vIOF_P05,"
    "XML_vBC_Q07,XML_pPIS_Q08,XML_vPIS_Q09,XML_vBC_R02,XML_pPIS_R03,XML_vPIS_R06,XML_vBC_S07,XML_pCOFINS_S08,"
    "XML_vCOFINS_S11,XML_vBC_T02,XML_vCOFINS_T06,XML_vBC_U02,XML_vAliq_U03,XML_vISSQN_U04,XML_IPINT_O08,"
    "XML_IPITrib_O07,XML_vTotTrib_M02,XML_pDevol_UA02,XML_vIPIDevol_UA04,XML_vAFRMM_I23b,XML_vICMSDeson_N27a,"
    "XML_vICMSOp_N16a,XML_vICMSDif_N16c,XML_vBCUFDest_NA03,XML_vFCPUFDest_NA13,XML_vICMSUFDest_NA15,"
    "XML_vICMSUFRemet_NA17,XML_pICMSInter_NA09,XML_vBCFCP_N17a,XML_vFCP_N17c,XML_vBCFCPST_N23a,XML_vFCPST_N23d,"
    "XML_vBCFCPSTRet_N27a,XML_vFCPSTRet_N27d,XML_vICMSDeson_N28a,XML_vBCFCPUFDest_NA04,XML_vBCEfet_N35,"
    "XML_vICMSEfet_N37,XML_vICMSSubstituto_N26b";
const QString kItensQuantidade =
    "XML_qTrib_I14,XML_qCom_I10,XML_pDif_N16b,XML_pFCPUFDest_NA05,XML_pICMSUFDest_NA07,XML_pICMSInterPart_NA11,"
    "XML_qUnid_O11,XML_vUni_O12,XML_qBCProd_Q10,XML_vAliqProd_Q11,XML_qBCProd_R04,XML_vAliqProd_R05,XML_qBCProd_S09,"
    "XML_vAliqProd_S10,XML_qBCProd_T04,XML_vAliqProd_T05,XML_vUnid_O12,XML_pFCP_N17b,XML_pFCPST_N23b,XML_pST_N26a,"
    "XML_pFCPSTRet_N27b,XML_pRedBCEfet_N34,XML_pICMSEfet_N36";

enum class Tabela { Itens, Rastro, Rodape, Parcelas, Pagamentos, Outra };

const std::vector<Formato>& formatos(Tabela t) {
  // The order of the entries counts because the search is by substring: a column whose name is
  // only the beginning of a listed one also hits. "XML_vOutro_I17", for example, would be found
  // inside "XML_vOutro_I17a" and get two decimals. Check a new name against the earlier lists
  // before adding it to a later one.
  static const std::vector<Formato> itens = {{kItensValor, 2},
                                             {"XML_qLote_K03,XML_qLote_I82", 3},
                                             {kItensQuantidade, 4},
                                             {"XML_vUnCom_I10a,XML_vUnTrib_I14a", 10},
                                             {"XML_cEnq_O06", -1}};
  static const std::vector<Formato> rastro = {{"XML_qLote_I82", 3}};
  static const std::vector<Formato> rodape = {
      {"XML_vBC_W03,XML_vICMS_W04,XML_vBCST_W05,XML_vST_W06,XML_vProd_W07,XML_vFrete_W08,XML_vSeg_W09,XML_vIPI_W12,"
       "XML_vDesc_W10,XML_vII_W11,XML_vPIS_W13,XML_vCOFINS_W14,XML_vOutro_W15,XML_vNF_W16,XML_vTotTrib_W16a,"
       "XML_vICMSDeson_W04a,XML_vFCPUFDest_W04c,XML_vICMSUFDest_W04e,XML_vICMSUFRemet_W04g,XML_vFCP_W04h,"
       "XML_vFCPST_W06a,XML_vFCPSTRet_W06b,XML_vIPIDevol_W12a",
       2},
      {"XML_pesoL_X31,XML_pesoB_x32", 3},
      {"XML_pesoL_J08,XML_pesoB_J09", 4}};
  static const std::vector<Formato> parcelas = {{"XML_vOrig_Y04,XML_vDesc_Y05,XML_vLiq_Y06,XML_vDup_Y10", 2}};
  static const std::vector<Formato> pagamentos = {{"XML_vPag_YA03,XML_vTroco_YA09", 2}};
  static const std::vector<Formato> nenhum;
  switch (t) {
    case Tabela::Itens: return itens;
    case Tabela::Rastro: return rastro;
    case Tabela::Rodape: return rodape;
    case Tabela::Parcelas: return parcelas;
    case Tabela::Pagamentos: return pagamentos;
    default: return nenhum;
  }
}

// Turns one database value into the text of its layout field. With the item lists, XML_vProd_I11
// gets 2 decimals, XML_qCom_I10 gets 4 and XML_vUnCom_I10a gets 10, while XML_cEnq_O06 holding 5
// becomes "005". A column in no list is treated as text and only cleaned.
QString formatar(Tabela t, const QString& coluna, const QVariant& valor) {
  for (const Formato& f : formatos(t)) {
    if (!f.lista.contains(coluna)) continue;
    if (f.casas < 0) return CompletarZeros(texto(valor).trimmed(), 3);
    bool ok = false;
    const double numero = valor.toDouble(&ok);
    if (!ok) throw ERobo("Valor numérico inválido: " + texto(valor));
    return FormatarValor(numero, f.casas);
  }
  return LimparValor(texto(valor));
}

// The table of the note's rows, read whole.
struct Linhas {
  db::Resultado r;
  int tamanho() const { return r.tamanho(); }
  QVariant valor(int i, const QString& c) const { return r.valor(i, c); }
};

}  // namespace

// ----------------------------------------------------------------------------- evaluation

namespace {

// A DPEC's registration: the send's answer holds it in its infDPECReg, the query's in its root
// (or in the DPEC answer it carries).
fb::xml::Node registroDpec(fb::xml::Node raiz) {
  // The places are tried from the most specific to the least. When neither element exists the root
  // itself is returned, so the caller reads both kinds of answer with the same field names.
  if (const fb::xml::Node r = raiz.childElement("infDPECReg")) return r;
  if (const fb::xml::Node r = raiz.childElement("retDPEC").childElement("infDPECReg")) return r;
  return raiz;
}

}  // namespace

// Keeps the two levels of a reply apart: cStat and motivo speak of the lot or request, cStatNota
// and motivoNota of the note with the given key. A processed lot may give cStat 104 at the root
// and 100 in the note's protocol. An empty reply returns with only vazia and the requested key
// set.
RespostaNFe LerRespostaNFe(const RespostaXml& resposta, const QString& chave) {
  RespostaNFe r;
  r.chavePedida = chave;
  r.vazia = resposta.isEmpty();
  if (r.vazia) return r;
  const LeituraResposta lida(resposta);
  const fb::xml::Node raiz = lida.raiz();
  r.cStat = Campo(raiz, {"cStat"});
  r.motivo = Campo(raiz, {"xMotivo"});
  r.recibo = Campo(raiz, {"nRec"});
  // The receipt is looked for at the root first and then inside infRec, the group that carries it
  // in the answer to a send.
  if (r.recibo.isEmpty()) r.recibo = Campo(raiz, {"infRec", "nRec"});
  if (const fb::xml::Node prot = lida.protocolo("protNFe", "chNFe", chave)) {
    r.protocolo = true;
    r.chave = Campo(prot, {"chNFe"});
    r.cStatNota = Campo(prot, {"cStat"});
    r.motivoNota = Campo(prot, {"xMotivo"});
    // Status 204 means a duplicate, and its reason text can name the lot that holds the note. From
    // "Duplicidade de NF-e [nRec:350000000000123]" the 15 digits are taken; with another status
    // the same text is ignored.
    static const QRegularExpression recibo("\\[nRec:(\\d{15})\\]");
    if (const QRegularExpressionMatch m = recibo.match(r.motivoNota); r.cStatNota == "204" && m.hasMatch())
      r.reciboDuplicidade = m.captured(1);
  }
  if (raiz) {
    const fb::xml::Node dpec = registroDpec(raiz);
    // The registration's own status is used only when the root has none. The key, date and number
    // are always read from the node that registroDpec chose.
    r.cStatDpec = r.cStat.isEmpty() ? Campo(dpec, {"cStat"}) : r.cStat;
    r.chaveDpec = Campo(dpec, {"chNFe"});
    r.dataDpec = Campo(dpec, {"dhRegDPEC"});
    r.numeroDpec = Campo(dpec, {"nRegDPEC"});
  }
  return r;
}

// The protocol's reason is preferred because the root of a processed lot speaks only of the lot,
// not of why a note in it was refused.
QString MotivoDaNota(const RespostaNFe& r) { return r.protocolo ? r.motivoNota : r.motivo; }

// The text is compared as well as the code, so a reply that carries only the reason is also
// recognised as still being processed.
bool LoteEmProcessamento(const RespostaNFe& r) {
  return r.cStat == "105" || r.motivo.compare("Lote em processamento", Qt::CaseInsensitive) == 0;
}

QString StatusDoDestinatario(const QString& xml, const QString& chave) {
  const LeituraResposta lida(xml);
  return Campo(lida.protocolo("protNFe", "chNFe", chave), {"cStat"});
}

// Gives one of three results: received, failed, or neither. Code 103 is received and 215 is
// failed; 104 raises no flag, and the flow then goes on to the query. For emission type 4 the
// recibo field carries the note's key from the DPEC registration, and falha is not raised here.
AvaliacaoEnvio AvaliarRespostaEnvio(const RespostaNFe& r, int tipoEmissao) {
  AvaliacaoEnvio a;
  if (tipoEmissao == 4) {
    a.recibo = r.chaveDpec;
    a.recebido = r.cStatDpec == "124" || r.cStatDpec == "125";
    return a;
  }
  a.recibo = r.recibo;
  if (r.cStat == "103") {
    a.recebido = true;
    return a;
  }
  // These two codes say the service is stopped. They lie below 200, so the numeric rule further
  // down would not count them as failures.
  if (r.cStat == "108" || r.cStat == "109") {
    a.falha = true;
    return a;
  }
  bool ok = false;
  const int codigo = r.cStat.toInt(&ok);
  // An empty or non-numeric status cannot be judged. The exception lands in the catch of the send
  // step, which records the note as failed with this text.
  if (!ok) throw ERobo("'" + r.cStat + "' is not a valid integer value");
  a.falha = codigo > 199;
  return a;
}

AvaliacaoEnvio AvaliarRespostaEnvio(const QString& resposta, int tipoEmissao) {
  // No key is needed here, because the verdict on a send uses the root's status and receipt and
  // the DPEC fields, none of which depend on finding the note's protocol.
  return AvaliarRespostaEnvio(LerRespostaNFe(RespostaXml(resposta), QString()), tipoEmissao);
}

ResultadoConsulta AvaliarRespostaConsulta(const RespostaNFe& r, int tipoEmissao) {
  // This test has to come first: an empty or unfinished reply has no protocol, and the rules below
  // would call the note inconsistent instead of having it asked for again.
  if (r.vazia || LoteEmProcessamento(r)) return ResultadoConsulta::Processando;
  if (tipoEmissao == 4) {
    // The DPEC of the note: its registration names the note's key, where it names one.
    const bool daNota = r.chaveDpec.isEmpty() || r.chavePedida.isEmpty() || r.chaveDpec == r.chavePedida;
    return daNota && QStringList{"124", "125", "150", "151"}.contains(r.cStatDpec) ? ResultadoConsulta::Autorizada
                                                                                     : ResultadoConsulta::Inconsistente;
  }
  // From here on only the note's own protocol decides. A root status of 104 with protocol status
  // 100 is authorised, while 104 without a protocol for the key falls through to inconsistent.
  if (r.cStatNota == "302") return ResultadoConsulta::Denegada;
  if (r.cStatNota == "100" || r.cStatNota == "150" ||
      r.motivoNota.compare("Autorizado o uso da NF-e", Qt::CaseInsensitive) == 0)
    return ResultadoConsulta::Autorizada;
  if (r.cStatNota == "204") return ResultadoConsulta::Duplicidade;
  return ResultadoConsulta::Inconsistente;
}

ResultadoConsulta AvaliarRespostaConsulta(const QString& resposta, const QString& chave, int tipoEmissao) {
  return AvaliarRespostaConsulta(LerRespostaNFe(RespostaXml(resposta), chave), tipoEmissao);
}

QString ReciboDaDuplicidade(const RespostaXml& resposta, const QString& chave) {
  return LerRespostaNFe(resposta, chave).reciboDuplicidade;
}

// ----------------------------------------------------------------------------- state

struct TFluxoNFe::Estado {
  QVariantMap cab;            // the header row
  QStringList colunasCab;     // its columns, in field order
  QVariant registro;          // REGISTRO_NFE as read
  Linhas itens, rastro, parcelas, pagamentos, referencias, rodape, obs;
  QString xml;                // the note's XML
  QString xmlDpec;            // the signed DPEC XML
  RespostaXml resposta;       // the last reply, as the component gave it
  QString reciboConsulta;     // the receipt as sent to the query
  RespostaNFe lida;           // what was read of the last reply, for the note of its key
  QString reciboDuplicidade;  // the receipt of the lot that authorised the note, as a duplicate named it
  bool duplicidade = false;   // the lot sent was refused as a duplicate: the note is found by its key
  bool porChave = false;      // the reply evaluated is the query by key
  // Zero asks by receipt and any higher value asks by key. Each duplicate adds one, and the query
  // loop ends when it reaches 5.
  int contadorChave = 0;
  // Set only by a duplicate that left a usable receipt or key; it sends the query loop round once
  // more.
  bool consultarNovamente = false;
  QString ultimoErro;         // the recipient-XML block's last error
  QStringList camposExtras;   // extra DANFE fields
};

TFluxoNFe::TFluxoNFe(TFAgente& form)
    : form_(form), proc_(*form.Processador), log_(logs_familia::NFE_Log) {
  // The header read of executar and the final UPDATE go through these two callables instead of
  // using the connection directly, so either can be replaced without changing the steps.
  lerCabecalho = [this](const QString& sql, const QVariantList& p) { return form_.Servidor.consultar(sql, p); };
  gravarCabecalho = [this](const QString& sql, const QVariantList& p) { form_.Servidor.executar(sql, p); };
  impressao = std::make_unique<TImpressaoNFe>(form);
  ImprimirNFe = [this](ContextoComando& c, const QString& xml) {
    NotaImpressao n;
    // estado_ is set only while ProcessarNFe runs. When printing is called outside it, the
    // command's number is all that is known of the note, and printer and invoice number keep their
    // defaults.
    if (estado_) {
      n.impressora = estado_->cab.value("IMPRESSORA").toString();
      n.numero = estado_->cab.value("XML_nNF_B08").toDouble();
      n.registro = estado_->registro;
    } else {
      n.registro = c.registroValor();
    }
    n.xmlDestinatario = xml;
    n.numeroDPEC = NumeroRegistroDPEC;
    n.dataDPEC = DataRegistroDPEC;
    impressao->ImprimirNFe(c, n);
  };
  GravarCamposExtraDanfe = [this](const QString& chave, const QStringList& campos) {
    impressao->GravarCamposExtraDanfe(chave, campos);
  };
  email = std::make_unique<TEmailNFe>(form);
  editor = std::make_unique<TEditorModelos>(form);
  EnviarEmailNFe = [this](ContextoComando& c, const QString& destinatario, const QString& cc, const QString& cco) {
    DadosCorpoEmail dados;
    if (estado_) {
      dados.colunasCabecalho = estado_->colunasCab;
      dados.cabecalho = estado_->cab;
      dados.colunasRodape = estado_->rodape.r.colunas;
      // The mail text draws on a single footer row, the first. With no footer the column names are
      // passed on but the values stay empty.
      if (!estado_->rodape.r.vazio())
        for (int i = 0; i < estado_->rodape.r.colunas.size(); ++i)
          dados.rodape[estado_->rodape.r.colunas[i]] = estado_->rodape.r.valor(0, i);
    }
    email->EnviarEmailNFe(c, destinatario, cc, cco, QString(), XmlDestinatario, dados, c.registro);
    // An empty text means no error, and blocoDestinatario relies on that when it chooses what to
    // write in the log row.
    return c.ErroEmail;
  };
}

TFluxoNFe::~TFluxoNFe() = default;

IEnvioEmail& TFluxoNFe::EnvioEmail() { return *email; }

ItensEditorModelos* TFluxoNFe::EditorModelos() { return editor.get(); }

fs::path TFluxoNFe::home() const { return form_.inicio().home; }

void TFluxoNFe::aoLogPublico(const std::string& tipo, const std::string& arquivo) { aoLog(tipo, arquivo); }

// The component calls this in the middle of a send or query. Nothing may leave it, or a failure to
// keep a log file's path would break off the exchange with the authority.
void TFluxoNFe::aoLog(const std::string& tipo, const std::string& arquivo) {
  try {
    proc_.GuardarArquivoLog(tipo, arquivo);
  } catch (...) {
  }
}

void TFluxoNFe::mostrar(ContextoComando& c, const QString& texto) {
  proc_.MostrarStatus(c, "Processando NFe - Registro:" + c.registroTexto() + texto);
}

void TFluxoNFe::tela(const QString& texto) { form_.adicionarLinhaTela(dataHoraLog() + texto); }

void TFluxoNFe::memo(const QString& titulo, const QString& xml) { proc_.MostrarXml(titulo, xml); }
void TFluxoNFe::memo(const QString& titulo, const RespostaXml& xml) { proc_.MostrarXml(titulo, xml); }

void TFluxoNFe::reconectar() { proc_.Reconectar(); }

// ----------------------------------------------------------------------------- the walk

void TFluxoNFe::ProcessarNFe(ContextoComando& c) {
  Estado e;
  // The state is a local object, so this pointer must not outlive the call. It is cleared on the
  // normal path and on the exception path, and the print and mail hooks test it before use.
  estado_ = &e;
  // One flow object serves one command after another, so what the previous note left behind is
  // cleared here. A FalhaEnvio still raised, for instance, would keep this note from being sent.
  ReciboRecuperado = false;
  FalhaEnvio = false;
  MotivoInconsistencia.clear();
  SituacaoContingencia = situacao::Contingencia;
  XmlDestinatario.clear();
  DataRegistroDPEC.clear();
  NumeroRegistroDPEC.clear();
  try {
    executar(c, e);
  } catch (...) {
    estado_ = nullptr;
    // A row left open by the interrupted step is dropped, so that the next command does not write
    // into it.
    if (log_.pendente()) log_.descartar();
    throw;
  }
  estado_ = nullptr;
}

// Covers steps 1 to 5 and hands over to the rest. A refused emission type and a failed set-up
// leave through finalizar, which writes a status to the row. An unreadable header or table, a
// company without certificate and an expired certificate return without that write.
void TFluxoNFe::executar(ContextoComando& c, Estado& e) {
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  const QVariant registro = c.registroValor();
  // 1. Read the note.
  db::Resultado cab;
  try {
    cab = lerCabecalho(sql_nfe::cabecalho(d), {registro});
    proc_.MostrarStatus(c, cab.vazio() ? QString("Não Existe NFe Pendente para Ser Processada")
                                       : "Iniciando o Processamento de " + QString::number(cab.tamanho()) + " NFe");
    if (cab.vazio()) {
      // The header query passes over locked rows, whereas this count reads without locking. A
      // count of 1 therefore means the note is still waiting but held elsewhere, and the command
      // is marked to run again; 0 means there is nothing left to do.
      const db::Resultado n = form_.Servidor.consultar(sql_nfe::comitado(d), {registro});
      proc_.ReprocessarComando = n.valor(0, "COMITADO").toInt();
      return;
    }
  } catch (const std::exception& ex) {
    proc_.LogFalha(c, c.registroTexto() + " Erro ao Tentar Executar a Query que Traz os Dados da NFE_CABECALHO " +
                          QString::fromUtf8(ex.what()));
    return;
  }
  e.colunasCab = cab.colunas;
  for (int i = 0; i < cab.colunas.size(); ++i) e.cab[cab.colunas[i]] = cab.valor(0, i);
  auto col = [&](const QString& nome) { return cab.valor(0, nome); };
  e.registro = col("REGISTRO_NFE");
  // A null column leaves the number of copies at the value the processor already has.
  if (!nulo(col("QUANTIDADE_VIAS_IMPRESSAO"))) proc_.QuantidadeVias = col("QUANTIDADE_VIAS_IMPRESSAO").toInt();
  c.TipoEmissao = texto(col("XML_tpEmis_B22")).toInt();
  c.XmlContingencia = col("XML_CONTINGENCIA").toString();
  proc_.LogoParceiro = col("LOGO_PARCEIRO").toString().trimmed();
  if (!proc_.LogoParceiro.isEmpty()) {
    // A logo names a file of the partner-logo folder, never a path out of it.
    const QString nome = proc_.LogoParceiro;
    const bool seguro = !nome.contains('/') && !nome.contains('\\') && nome != ".." && nome != ".";
    // The disk is looked at only for a plain file name. A missing file is reported but the name is
    // kept, while a name with a path in it is also cleared.
    if (!seguro || !fs::exists(fs::path(s(form_.PastaLogosParceiro)) / s(nome))) {
      form_.adicionarTela("LOGO PARCEIRO NÃO ENCONTRADO: " + nome);
      if (!seguro) proc_.LogoParceiro.clear();
    }
  }
  // A note that comes with its contingency XML is now transmitted as a normal one. Type 1 selects
  // the ordinary service, and the flag has two later effects: the XML is sent as stored instead of
  // being built again, and a refusal is recorded with a situation of its own.
  if (!c.XmlContingencia.isEmpty()) {
    c.TipoEmissao = 1;
    c.ContingenciaInformada = true;
  }
  // The export dictionary is chosen by either sign of a foreign sale: a filled embarkation state,
  // or idDest 3, the layout's value for an operation abroad. Only when both are absent does the
  // ordinary one apply.
  form_.DicionarioNFe = nulo(col("XML_UFEmbarq_ZA02")) && texto(col("XML_idDest_B11a")) != "3"
                            ? "NFeDataSets.xml"
                            : "NFeDataSets_Exportacao.xml";
  proc_.TransmitirGNRE = col("TRANSMITIR_GNRE").toString() == "S";
  // The note counts as failed until a later step says otherwise, so an early exit through
  // finalizar stores a failure and not a leftover of the previous note.
  c.Situacao = situacao::Falha;
  SituacaoContingencia = situacao::Contingencia;
  proc_.StatusImpressao = situacao::ImpressaoPendente;
  c.StatusEmail = situacao::EmailPendente;

  // The SCAN contingency (type 3) has no service any more and no component is set up for it:
  // the note is refused before it is built or signed, saying why.
  if (c.TipoEmissao == 3) {
    const QString motivo = "Tipo de Emissão 3 (SCAN) não suportado: a contingência SCAN foi desativada, utilize o tipo "
                           "6 (SVC-AN) ou 7 (SVC-RS)";
    proc_.IncluirLog(c, log_, e.registro, "Tipo de Emissão da Nota Fiscal");
    proc_.GravarLog(c, log_, "ERRO", motivo);
    proc_.PostarLog(log_);
    proc_.GravarLogInconsistencia(log_, e.registro, motivo);
    tela(c.registroTexto() + " " + motivo);
    c.Situacao = situacao::Falha;
    finalizar(c, e);
    return;
  }

  // 2. Set the components up, tried twice.
  proc_.MostrarStatus(c, "Selecionando Certificado Digital");
  const QString modelo = texto(col("MODELO_DANFE")), tpImp = texto(col("XML_tpImp_B21")),
                cnpj = texto(col("XML_CNPJ_C02"));
  QString erroSetup;
  // The step's lambda keeps the error text before passing the exception on, because TentarEtapa
  // reports only success or failure and the log rows below need the reason.
  const bool configurado = proc_.TentarEtapa(
      c,
      [&] {
        try {
          switch (c.TipoEmissao) {
            case 1: case 2: case 5: case 6: case 7:
              ConfigurarNFe(c, col("EMPRESA"), c.TipoEmissao, "NFE", modelo, tpImp, cnpj);
              break;
            // Type 4 needs both components: the NF-e one signs the note, and the DPEC one builds,
            // signs and sends the registration made from it.
            case 4:
              ConfigurarNFe(c, col("EMPRESA"), c.TipoEmissao, "NFE", modelo, tpImp, cnpj);
              ConfigurarDPEC(c, col("EMPRESA"), modelo, tpImp, cnpj);
              break;
            default:
              break;
          }
        } catch (const std::exception& ex) {
          erroSetup = QString::fromUtf8(ex.what());
          throw;
        }
      },
      "Certificado Digital Selecionado", " Erro na Seleção do Certificado Digital ", tentativa::LerCertificado, true, 2,
      [&] { return true; });
  if (!configurado) {
    proc_.IncluirLog(c, log_, e.registro, "Seleção do Certificado Digital.");
    proc_.GravarLog(c, log_, "ERRO", erroSetup);
    proc_.PostarLog(log_);
    proc_.GravarLogInconsistencia(log_, e.registro, "Ao selecionar o Certificado Digital. " + erroSetup);
    c.Situacao = situacao::Falha;
    finalizar(c, e);
    return;
  }
  // A company without a certificate ends the command (the command's own flag; the robot stays on).
  if (semCertificado_) {
    form_.adicionarTela(c.registroTexto() + " Empresa sem Certificado Digital em EMPRESAS_USUARIAS");
    return;
  }

  // 3. Open the note's tables.
  proc_.MostrarStatus(c, "Processando NFe - Registro:" + c.registroTexto() + " Local:Preparando Dados");
  try {
    auto ler = [&](const QString& tabela, const QString& ordem) {
      Linhas l;
      l.r = form_.Servidor.consultar(sql_nfe::tabelaDaNota(d, tabela, ordem), {e.registro});
      return l;
    };
    // Items are written to the XML in the order read here, so they have to come sorted by their
    // item number.
    e.itens = ler("NFE_ITENS", "XML_nItem_H02");
    e.rastro = ler("NFE_RASTROS", "NFE_RASTRO");
    e.parcelas = ler("NFE_PARCELAS", {});
    e.pagamentos = ler("NFE_FORMAS_PAGAMENTOS", {});
    e.referencias = ler("NFE_REFERENCIADAS", {});
    e.rodape = ler("NFE_RODAPE", {});
    e.obs = ler("NFE_OBSCONTRIBUINTES", "NFE_OBSCONTRIBUINTE");
  } catch (const std::exception& ex) {
    proc_.IncluirLog(c, log_, e.registro, "Abertura das Tabelas");
    proc_.GravarLog(c, log_, "ERRO", QString::fromUtf8(ex.what()));
    // The database that just failed to give the tables may refuse the log row too. The row is then
    // dropped, and the failure is still reported on the line after.
    try {
      proc_.PostarLog(log_);
    } catch (const std::exception&) {
      log_.descartar();
    }
    proc_.LogFalha(c, c.registroTexto() + " Erro ao abrir as tabelas: " + QString::fromUtf8(ex.what()));
    return;
  }

  // 4. Certificate expiry.
  if (VencimentoCertificado.isValid() && proc_.InicioComando > VencimentoCertificado) {
    form_.adicionarLinhaTela(dataHoraLog() + "*******Certificado Vencido*******");
    proc_.IncluirLog(c, log_, e.registro, "Certificado");
    proc_.GravarLog(c, log_, "ERRO",
                    "Certificado Vencido em: " + VencimentoCertificado.toString("dd/MM/yyyy hh:mm:ss"));
    proc_.PostarLog(log_);
    return;
  }

  // 5. Resume an earlier attempt.
  const QString recibo = texto(col("RECIBO")).trimmed();
  // A full 15-digit receipt shows that the lot was already sent. Building and sending are then
  // skipped and the flow goes straight to the query, since sending again would only bring back a
  // duplicate.
  if (recibo.size() == 15) {
    ReciboRecuperado = true;
    c.NumeroRecibo = recibo;
  }
  const QString chave = texto(col("CHAVE_NFE")).trimmed();
  if (chave.size() == 44) c.ChaveAcesso = chave;
  if (col("RECUPERA_XML_DESTINATARIO").toBool()) {
    form_.LogDebug("@RECUPERA 001 XML");
    const db::Resultado enviado = form_.Servidor.consultar(sql_nfe::primeiroEnvio(d), {e.registro});
    // A logged send counts as a recovered attempt even when the header holds no receipt. Its
    // content, or failing that its file name, becomes the send log from which blocoDestinatario
    // can rebuild the recipient XML.
    if (!enviado.vazio()) {
      ReciboRecuperado = true;
      form_.LogDebug("@RECUPERA 002 XML");
      if (!nulo(enviado.valor(0, "CONTEUDO_ENVIO"))) {
        form_.LogDebug("@RECUPERA 003 XML");
        // Only a real key names a file.
        if (chave44(c.ChaveAcesso)) {
          const fs::path pasta = home() / "NFE" / "log";
          fs::create_directories(pasta);
          const fs::path arquivo = pasta / (s(c.ChaveAcesso) + "-env-lot.xml");
          fb::writeFileAtomic(arquivo, s(enviado.valor(0, "CONTEUDO_ENVIO").toString()));
          proc_.ArquivoLogEnvio = q(arquivo.string());
          form_.LogDebug("@RECUPERA 004 XML");
        } else {
          form_.LogDebug("@RECUPERA 005 XML");
        }
      } else if (!nulo(enviado.valor(0, "NOME_LOG"))) {
        form_.LogDebug("@RECUPERA 006 XML");
        proc_.ArquivoLogEnvio = enviado.valor(0, "NOME_LOG").toString();
      }
      form_.LogDebug("@RECUPERA 007 XML");
    }
  }
  // For a recovered receipt without contingency XML this leaves the XML empty. The later
  // comparison of the authorised content with the sent one tests for that and is skipped.
  if (c.ContingenciaInformada || ReciboRecuperado) {
    e.xml = c.XmlContingencia;
  } else {
    // 6 to 9: build, save, sign, contingency forms.
    if (!montar(c, e)) return;
  }
  enviarEConsultar(c, e);
}

// Steps 6 to 9. False when the note failed and was finished.
bool TFluxoNFe::montar(ContextoComando& c, Estado& e) {
  fb::nfe::TqbkNFeDataSets& ds = *form_.qbkNFeDataSets1;
  // The first four characters, "XML_", are cut to get the layout field: column XML_nNF_B08 fills
  // field nNF_B08.
  auto campo = [&](const QString& coluna, const QString& valor) { ds.Campo(s(coluna.mid(4))).SetAsString(s(valor)); };
  // XML_CONTINGENCIA is the robot's own column (the kept signed XML), not a layout field.
  auto ehXml = [](const QString& coluna) { return coluna.startsWith("XML_") && coluna != "XML_CONTINGENCIA"; };
  QString coluna;
  // Writes every filled XML column of row i into the open part; `coluna` names the column being
  // written when a failure interrupts it.
  auto preencherLinha = [&](const auto& tabela, int i, auto&& valorDe) {
    // Null columns are passed over so that no value is set for them. The column name is cleared
    // after the row, or a failure in a later step would be blamed on the last column written here.
    for (const QString& nome : tabela.r.colunas) {
      const QVariant v = tabela.valor(i, nome);
      if (nulo(v) || !ehXml(nome)) continue;
      coluna = nome;
      campo(nome, valorDe(nome, v));
    }
    coluna.clear();
  };
  auto formatado = [](Tabela t) { return [t](const QString& nome, const QVariant& v) { return formatar(t, nome, v); }; };
  auto limpo = [&](const QString&, const QVariant& v) { return LimparValor(texto(v)); };
  // 6.1 and 6.2: the header.
  proc_.IncluirLog(c, log_, e.registro, "Montagem do XML da Nota Fiscal");
  mostrar(c, " -> Montagem do XML da NFe");
  try {
    // The data set belongs to the form and still holds the notes of earlier commands. Without
    // clearing its lot, the XML joined in step 7 would contain those notes as well.
    e.camposExtras.clear();
    ds.GetLoteNFe().clear();
    ds.Incluir();
    // The three fiscal-coupon columns share one reference part, which is opened at the first one
    // filled and saved after the loop. A referenced NF-e key gets a part of its own and closes it
    // at once.
    bool ecfAberta = false;
    for (const QString& nome : e.colunasCab) {
      coluna = nome;
      const QVariant v = e.cab.value(nome);
      if (!nulo(v) && ehXml(nome)) {
        if (nome.contains("XML_refNFe_B13") || nome.contains("XML_refNFe_BA02")) {
          ds.IncluirParte("NRef");
          campo(nome, LimparValor(texto(v)));
          ds.SalvarParte("NRef");
        } else if (nome.contains("XML_mod_BA21") || nome.contains("XML_nECF_BA22") || nome.contains("XML_nCOO_BA23")) {
          if (!ecfAberta) ds.IncluirParte("nREF");
          ecfAberta = true;
          campo(nome, LimparValor(texto(v)));
        } else {
          campo(nome, LimparValor(texto(v)));
        }
      }
      if (ExigeRespTecnico == "S") {
        ds.Campo("CNPJ_ZD02").SetAsString(s(respTecnico.cnpj));
        ds.Campo("xContato_ZD04").SetAsString(s(respTecnico.contato));
        ds.Campo("email_ZD05").SetAsString(s(respTecnico.email));
        ds.Campo("fone_ZD06").SetAsString(s(respTecnico.fone));
      }
    }
    coluna.clear();
    if (ecfAberta) ds.SalvarParte("nRef");
    // During the building a log row is opened before each step only so that falhaMontagem has one
    // to fill. When the step succeeds there is nothing to keep, and the row is discarded.
    log_.descartar();
  } catch (const std::exception& ex) {
    falhaMontagem(c, e, " Erro na Montagem do XML ", coluna, " Erro na Montagem do XML ", QString::fromUtf8(ex.what()));
    return false;
  }

  // 6.3: the items.
  mostrar(c, " -> Montagem do XML dos Itens da NFe");
  const bool temRastro = e.rastro.tamanho() > 0;
  // The second comparison demands the exact spelling of the column, whatever match indiceColuna
  // accepts.
  const bool colunaAnvisa = e.itens.r.indiceColuna("XML_cProdANVISA") >= 0 &&
                            e.itens.r.colunas[e.itens.r.indiceColuna("XML_cProdANVISA")] == "XML_cProdANVISA";
  const bool colunaLote = e.itens.r.colunas.contains("XML_nLote_I81");
  for (int i = 0; i < e.itens.tamanho(); ++i) {
    const QString n = QString::number(i + 1);
    const QString base = "Montagem do XML do Item " + n + " da Nota Fiscal Fase ";
    proc_.IncluirLog(c, log_, e.registro, base + "(1)");
    try {
      ds.IncluirItem();
      if (colunaAnvisa) ds.ParteK()->SetTagGrupo("med");
      // The batch part is opened before the item's columns are written, so that the batch columns
      // among them find it open. It is saved at the start of phase 3.
      if (colunaLote) ds.IncluirParte("I80");
      log_.descartar();
    } catch (const std::exception& ex) {
      falhaMontagem(c, e, " Erro Inclusão do Schema MED/RASTRO Fase (1) ", {}, " Erro Inclusão do Schema MED/RASTRO Fase (1) ",
                    QString::fromUtf8(ex.what()));
      return false;
    }
    for (const QString& nome : e.itens.r.colunas) {
      const QVariant v = e.itens.valor(i, nome);
      if (nulo(v) || !ehXml(nome)) continue;
      proc_.IncluirLog(c, log_, e.registro, base + "(2)");
      try {
        campo(nome, formatar(Tabela::Itens, nome, v));
        log_.descartar();
      } catch (const std::exception& ex) {
        const QString t = " Erro na Montagem do XML do Item " + n + " Fase (2) ";
        falhaMontagem(c, e, t, nome, t, QString::fromUtf8(ex.what()));
        return false;
      }
    }
    proc_.IncluirLog(c, log_, e.registro, "Montagem do XML do Rastro dos Item " + n + " da Nota Fiscal Fase (3)");
    QString colunaRastro;
    // Tells the catch below where the failure happened. While it is true a batch row was being
    // written and the message names its column; otherwise the fault lay in saving a part or the
    // item.
    bool faseRastro = false;
    try {
      if (colunaLote) ds.SalvarParte("I80");
      if (temRastro) {
        // Batch rows are tied to items by product code and not by item number. Two items of the
        // same product therefore each receive all of that product's rows.
        const QString produto = texto(e.itens.valor(i, "XML_cProd_I02")).trimmed();
        std::vector<int> linhas;
        for (int r = 0; r < e.rastro.tamanho(); ++r)
          if (texto(e.rastro.valor(r, "PRODUTO")).trimmed() == produto) linhas.push_back(r);
        faseRastro = true;
        // The medicine group exists once per item, so its registration and maximum price come from
        // the first batch row, and only when both are filled. The loop below leaves these two
        // columns out because they do not belong to the batch part.
        if (!linhas.empty() && !nulo(e.rastro.valor(linhas[0], "XML_cProdANVISA_K01a")) &&
            !nulo(e.rastro.valor(linhas[0], "XML_vPMC_K06"))) {
          ds.ParteK()->SetTagGrupo("med");
          ds.Campo("cProdANVISA_K01a").SetAsString(s(LimparValor(texto(e.rastro.valor(linhas[0], "XML_cProdANVISA_K01a")))));
          ds.Campo("vPMC_K06").SetAsString(s(FormatarValor(e.rastro.valor(linhas[0], "XML_vPMC_K06").toDouble(), 2)));
        }
        for (int r : linhas) {
          ds.IncluirParte("I80");
          for (const QString& nome : e.rastro.r.colunas) {
            const QVariant v = e.rastro.valor(r, nome);
            if (nulo(v) || !ehXml(nome) || nome == "XML_cProdANVISA_K01a" || nome == "XML_vPMC_K06") continue;
            colunaRastro = nome;
            campo(nome, formatar(Tabela::Rastro, nome, v));
          }
          colunaRastro.clear();
          ds.SalvarParte("I80");
        }
        faseRastro = false;
      }
      if (colunaLote) ds.SalvarParte("I80");
      ds.SalvarItem();
      log_.descartar();
    } catch (const std::exception& ex) {
      if (faseRastro)
        falhaMontagem(c, e, " Erro na Montagem do XML do rastro Item" + n + " Fase (4) ", colunaRastro,
                      " Erro na Montagem do XML do Item " + n + " Fase (4) ", QString::fromUtf8(ex.what()));
      else
        falhaMontagem(c, e, " Erro na Montagem do XML do Item " + n + " Fase (3) ", {},
                      " Erro na Montagem do XML do Item " + n + " Fase (3) ", QString::fromUtf8(ex.what()));
      return false;
    }
  }

  // 6.4: the footer.
  mostrar(c, " -> Montagem do XML do Roda-Pé");
  proc_.IncluirLog(c, log_, e.registro, "Montagem do XML do RodaPé da Nota Fiscal");
  try {
    for (int i = 0; i < e.rodape.tamanho(); ++i) preencherLinha(e.rodape, i, formatado(Tabela::Rodape));
  } catch (const std::exception& ex) {
    falhaMontagem(c, e, " Erro na Montagem do XML do Roda-Pé ", coluna, "Erro na Montagem do XML do Roda-Pé ",
                  QString::fromUtf8(ex.what()));
    return false;
  }
  // 6.5: free observations (the footer's row stays pending).
  if (e.obs.tamanho() > 10) {
    try {
      ds.Cancelar();
    } catch (const std::exception&) {
    }
    const QString t = " Erro na Montagem do XML Observação Livre Contribuinte ultrapassou 10 ocorrencias";
    tela(t + " ");
    proc_.GravarLog(c, log_, "ERRO", t);
    proc_.PostarLog(log_);
    proc_.GravarLogInconsistencia(log_, e.registro, t.mid(1) + " ");
    c.Situacao = situacao::Falha;
    finalizar(c, e);
    return false;
  }
  try {
    for (int i = 0; i < e.obs.tamanho(); ++i) {
      ds.IncluirParte("obsCont");
      QString xCampo, xTexto;
      for (const QString& nome : e.obs.r.colunas) {
        const QVariant v = e.obs.valor(i, nome);
        if (nome.contains("XML_xCampo_Z05")) xCampo = LimparValor(texto(v));
        if (nome.contains("XML_xTexto_Z06")) xTexto = LimparValor(texto(v));
        if (nulo(v) || !ehXml(nome)) continue;
        coluna = nome;
        campo(nome, LimparValor(texto(v)));
      }
      coluna.clear();
      ds.SalvarParte("obsCont");
      // A field "Pedido" with text "4711" gives "Pedido=4711". These lines are collected here and
      // written in step 7, once the key that names their file is known.
      const QString linha = xCampo + "=" + xTexto;
      if (!linha.isEmpty()) e.camposExtras << linha;
    }
    log_.descartar();
  } catch (const std::exception& ex) {
    falhaMontagem(c, e, " Erro na Montagem do XML do ObsCont ", coluna, "Erro na Montagem do XML do ObsCont ",
                  QString::fromUtf8(ex.what()));
    return false;
  }
  // 6.6: parcels.
  mostrar(c, " -> Montagem do XML das Parcelas");
  for (int i = 0; i < e.parcelas.tamanho(); ++i) {
    const QString n = QString::number(i + 1);
    const QString base = "Montagem do XML da Parcela " + n + " da Nota Fiscal Fase ";
    const QString erro = " Erro na Montagem do XML da Parcela " + n;
    // Each parcel goes through three phases, open, fill and save, each with a log row of its own.
    // The error text thus tells which phase and, while filling, which column stopped the note.
    proc_.IncluirLog(c, log_, e.registro, base + "(1)");
    try {
      ds.IncluirCobranca();
      log_.descartar();
    } catch (const std::exception& ex) {
      falhaMontagem(c, e, erro + " Fase (1) ", {}, erro + " Fase (1) ", QString::fromUtf8(ex.what()));
      return false;
    }
    for (const QString& nome : e.parcelas.r.colunas) {
      const QVariant v = e.parcelas.valor(i, nome);
      if (nulo(v) || !ehXml(nome)) continue;
      proc_.IncluirLog(c, log_, e.registro, base + "(2)");
      try {
        campo(nome, formatar(Tabela::Parcelas, nome, v));
        log_.descartar();
      } catch (const std::exception& ex) {
        falhaMontagem(c, e, erro + " Fase (2) ", nome, erro + " Fase (2) ", QString::fromUtf8(ex.what()));
        return false;
      }
    }
    proc_.IncluirLog(c, log_, e.registro, base + "(3)");
    try {
      ds.SalvarCobranca();
      log_.descartar();
    } catch (const std::exception& ex) {
      falhaMontagem(c, e, erro + " Fase (3) ", {}, erro + " Fase (3) ", QString::fromUtf8(ex.what()));
      return false;
    }
  }
  // 6.7: payment forms (NF-e 4.00).
  const ParametrosPagina par = form_.parametros();
  // Payment forms are written only with this parameter on. Each row becomes a separate part, so
  // two forms of payment give two YA groups.
  if (par.versaoNFePrimeira) {
    for (int i = 0; i < e.pagamentos.tamanho(); ++i) {
      mostrar(c, " -> Montagem do XML da NF-e Formas Pagamento");
      proc_.IncluirLog(c, log_, e.registro, "Montagem do XML NF-e Formas Pagamento da Nota Fiscal");
      try {
        ds.IncluirParte("YA");
        preencherLinha(e.pagamentos, i, formatado(Tabela::Pagamentos));
        ds.SalvarParte("YA");
      } catch (const std::exception& ex) {
        const QString t = "Erro na Montagem do XML NF-e Formas Pagamento da Nota Fiscal ";
        falhaMontagem(c, e, " " + t, coluna, t, QString::fromUtf8(ex.what()));
        return false;
      }
      // The step's row holds nothing to keep once the part is saved.
      log_.descartar();
    }
  }
  // 6.8: referenced documents.
  for (int i = 0; i < e.referencias.tamanho(); ++i) {
    // A single log row serves all the references. It is opened with the first one and discarded
    // after the loop, which is why that discard first checks whether a row is pending.
    if (i == 0) {
      mostrar(c, " -> Montagem do XML do NF-e Referenciada");
      proc_.IncluirLog(c, log_, e.registro, "Montagem do XML NF-e Referenciada da Nota Fiscal");
    }
    try {
      ds.IncluirParte("nREF");
      preencherLinha(e.referencias, i, limpo);
      ds.SalvarParte("nRef");
    } catch (const std::exception& ex) {
      const QString t = "Erro na Montagem do XML NF-e Referenciada da Nota Fiscal ";
      falhaMontagem(c, e, " " + t, coluna, t, QString::fromUtf8(ex.what()));
      return false;
    }
  }
  if (log_.pendente()) log_.descartar();

  // 7. Save.
  mostrar(c, " -> Salvando XML");
  proc_.IncluirLog(c, log_, e.registro, "Geração do XML da Nota Fiscal");
  try {
    // Saving puts the finished note into the data set's lot, so the XML can be collected only
    // after this call.
    ds.Salvar();
    tela(" Salvo XML da NFE conforme DataSet");
    QString lote;
    for (const std::string& nota : ds.GetLoteNFe()) lote += q(nota);
    e.xml = lote;
    memo("XML da NFE", e.xml);
    tela(" Geração do XML da NFE");
    proc_.GravarLog(c, log_, "XML GERADO", e.xml);
    proc_.PostarLog(log_);
    // The key is read from the generated XML and not from the header, and the extra-fields file
    // takes its name from it. The order of these two lines therefore matters.
    c.ChaveAcesso = chaveDoXml(e.xml);
    GravarCamposExtraDanfe(c.ChaveAcesso, e.camposExtras);
  } catch (const std::exception& ex) {
    falhaMontagem(c, e, {}, {}, "Erro ao Gerar o XML Referente a NF-e.: ", QString::fromUtf8(ex.what()));
    return false;
  }

  // 8. Sign. (The note's fields are escaped by the model: "&" stays "&amp;".)
  mostrar(c, " -> Assinando XML");
  proc_.IncluirLog(c, log_, e.registro, "Assinatura do XML da Nota Fiscal");
  try {
    const int t = c.TipoEmissao;
    // The contingency types keep their signed XML in the command as well. GravarStatusFinalNFe
    // stores it in the header, and its presence is what turns the final status into contingency.
    if (t == 1 || t == 6 || t == 7 || t == 2 || t == 4 || t == 5) {
      e.xml = q(form_.qbkNFe1->AssinarNota(s(e.xml)));
      if (t == 2 || t == 4 || t == 5) c.XmlContingencia = e.xml;
    }
    memo("XML da NFE - Assinado", e.xml);
    tela(" Assinatura do XML da NFE");
    proc_.GravarLog(c, log_, "XML ASSINADO", e.xml);
    c.ChaveAcesso = chaveDoXml(e.xml);
    proc_.PostarLog(log_);
    FalhaEnvio = false;
  } catch (const std::exception& ex) {
    falhaMontagem(c, e, {}, {}, "Erro ao Assinar o XML Referente a NF-e.: ", QString::fromUtf8(ex.what()));
    return false;
  }

  // 9. Contingency forms.
  if (c.TipoEmissao == 4) {
    // Both DPEC steps run through this helper. A failure does not finish the note here: it raises
    // FalhaEnvio and keeps the reason, montar still returns true, and enviarEConsultar then skips
    // the send and goes on to write the status. The log row is posted in either case.
    auto passoDpec = [&](const QString& status, const QString& logTexto, const QString& telaTexto,
                         const QString& estado, const std::function<void()>& f) {
      mostrar(c, status);
      proc_.IncluirLog(c, log_, e.registro, logTexto);
      try {
        f();
        tela(telaTexto);
        proc_.GravarLog(c, log_, estado, e.xmlDpec);
      } catch (const std::exception& ex) {
        c.Situacao = situacao::Falha;
        FalhaEnvio = true;
        proc_.GravarLogErro(c, log_, QString::fromUtf8(ex.what()));
        MotivoInconsistencia = QString::fromUtf8(ex.what());
      }
      proc_.PostarLog(log_);
      if (FalhaEnvio)
        proc_.GravarLogInconsistencia(log_, e.registro,
                                      "Erro ao Montar XML DPEC Referente a NF-e.: " + MotivoInconsistencia);
    };
    passoDpec(" -> Montando XML", "Montando do XML da Nota Fiscal", " XML DPEC MONTADO", "XML DPEC MONTADO", [&] {
      e.xmlDpec = q(form_.qbkNFeDPEC1->GerarXMLDPEC(s(e.xml)));
      memo("XML da DPEC - Montado", e.xmlDpec);
    });
    // A DPEC that could not be built is not signed, stored or sent.
    if (FalhaEnvio) return true;
    passoDpec(" -> Assinando XML", "Assinatura do XML da Nota Fiscal", " XML DPEC ASSINADO", "XML DPEC ASSINADA", [&] {
      e.xmlDpec = q(form_.qbkNFeDPEC1->AssinarDPEC(s(e.xmlDpec)));
      memo("XML da DPEC - Assinado", e.xmlDpec);
    });
    if (FalhaEnvio) return true;
  }
  if (c.TipoEmissao == 2 || c.TipoEmissao == 4 || c.TipoEmissao == 5) {
    mostrar(c, " -> GUARDA XML Contingencia");
    try {
      // Types 2 and 5 are not sent, so they need this situation for blocoDestinatario to go on and
      // print them. GravarStatusFinalNFe turns it into contingency when the row is written.
      c.Situacao = situacao::Autorizada;
      SituacaoContingencia = situacao::Contingencia;
      tela(" XML CONTINGENCIA GUARDADO");
      memo("XML da COntingencia - Guardado", c.XmlContingencia);
      QString nome;
      if (c.TipoEmissao == 2) nome = chaveDoXml(c.XmlContingencia) + "-fs.XML";
      else if (c.TipoEmissao == 4) nome = ObterChaveAcesso(e.xmlDpec, 1) + "-DPEC.XML";
      else nome = chaveDoXml(c.XmlContingencia) + "-fsda.XML";
      // The key forms the first 44 characters of each of the three names. Checking them keeps a
      // malformed XML from producing a file that cannot be traced to a note.
      if (!chave44(nome.left(44))) throw ERobo("Chave de acesso inválida no XML de contingência");
      const fs::path pasta = home() / "XmlDestinatario";
      fs::create_directories(pasta);
      gravarTextoArquivo(pasta / s(nome), c.XmlContingencia);
    } catch (const std::exception& ex) {
      // Without the file the note is not sent or printed in this run, but its signed XML remains
      // in the command and still goes to the header row.
      FalhaEnvio = true;
      MotivoInconsistencia = QString::fromUtf8(ex.what());
    }
  }
  return true;
}

// The common end of a failed building step: cancel the open edit, report, log the error, set the
// situation and write the status. The note is finished when this returns, so callers have to leave
// montar with false. An empty textoTela, as in saving and signing, skips the screen report.
void TFluxoNFe::falhaMontagem(ContextoComando& c, Estado& e, const QString& textoTela, const QString& coluna,
                              const QString& inconsistencia, const QString& mensagem) {
  try {
    form_.qbkNFeDataSets1->Cancelar();
  } catch (const std::exception&) {
  }
  if (!textoTela.isEmpty()) proc_.LogFalha(c, textoTela + mensagem);
  // The row opened for the failed step is reused. When that step had already posted its row, a new
  // one is opened under the command's current stage.
  if (!log_.pendente()) proc_.IncluirLog(c, log_, e.registro, c.EtapaLog);
  // The column, when known, follows the message, as in "Valor numérico inválido: abc ->
  // XML_vProd_I11".
  proc_.GravarLog(c, log_, "ERRO", coluna.isEmpty() ? mensagem : mensagem + " -> " + coluna);
  // A log that cannot be written is only shown on the screen, so that the failed status below is
  // still recorded.
  try {
    proc_.PostarLog(log_);
    proc_.GravarLogInconsistencia(log_, e.registro, inconsistencia + mensagem);
  } catch (const std::exception& ex) {
    form_.adicionarTela(QString::fromUtf8(ex.what()));
  }
  c.Situacao = situacao::Falha;
  finalizar(c, e);
}

// Steps 10 to 13.
void TFluxoNFe::enviarEConsultar(ContextoComando& c, Estado& e) {
  const int t = c.TipoEmissao;
  // Types 2 and 5 are printed as contingency forms and not transmitted in this run; they go
  // directly to the recipient block.
  const bool envia = !(t == 2 || t == 5) && (t == 1 || t == 3 || t == 4 || t == 6 || t == 7);
  if (envia && !FalhaEnvio) {
    bool consulta = ReciboRecuperado;
    if (!ReciboRecuperado) {
      // 10. Send.
      mostrar(c, " -> Enviado XML para o SEFAZ");
      proc_.IncluirLog(c, log_, e.registro, "Envio da Nota Fiscal p/ SEFAZ");
      try {
        if (t == 1 || t == 6 || t == 7) {
          // The lot takes the invoice number, padded to seven digits: 1234 becomes "0001234", and
          // a longer number is kept whole.
          const QString lote = QString::number(texto(e.cab.value("XML_nNF_B08")).toLongLong()).rightJustified(7, '0');
          e.resposta = RespostaXml(form_.qbkNFe1->EnviarNF(s(lote), s(e.xml), false));
        } else if (t == 4) {
          e.resposta = RespostaXml(form_.qbkNFeDPEC1->EnviarDPEC(s(e.xmlDpec), std::string()));
        }
        memo("Retorno do Envio do XML", e.resposta);
        tela(" Envio do XML da NFE para o SEFAZ");
        const RespostaNFe lida = LerRespostaNFe(e.resposta, c.ChaveAcesso);
        const AvaliacaoEnvio a = AvaliarRespostaEnvio(lida, t);
        e.reciboConsulta = a.recibo;
        if (t == 4) {
          if (a.recebido) proc_.GravarLog(c, log_, "XML ENVIADO DPEC", e.resposta);
          // For a DPEC the value called recibo is the note key named by the registration. The same
          // value was put in reciboConsulta above and is what the DPEC query asks for.
          c.ChaveAcesso = a.recibo;
        } else if (a.recebido) {
          proc_.GravarLog(c, log_, "XML ENVIADO", e.resposta);
          FalhaEnvio = false;
          c.NumeroRecibo = a.recibo;
        } else if (a.falha) {
          FalhaEnvio = true;
        }
        if (FalhaEnvio) {
          c.Situacao = situacao::Falha;
          proc_.GravarLog(c, log_, "NF-e INCONSISTENTE", e.resposta);
          MotivoInconsistencia = MotivoDaNota(lida);
        }
        proc_.PostarLog(log_);
        if (FalhaEnvio) proc_.GravarLogInconsistencia(log_, e.registro, "NF-e INCONSISTENTE: " + MotivoInconsistencia);
      } catch (const std::exception& ex) {
        const QString m = QString::fromUtf8(ex.what());
        c.Situacao = situacao::Falha;
        form_.adicionarLinhaTela(dataHoraLog() + "Erro: Envio do XML da NFE para o SEFAZ");
        FalhaEnvio = true;
        if (!log_.pendente()) proc_.IncluirLog(c, log_, e.registro, "Envio da Nota Fiscal p/ SEFAZ");
        proc_.GravarLog(c, log_, "ERRO", m);
        // A single space is neither empty nor 15 characters long. GravarStatusFinalNFe then leaves
        // the RECIBO column out of its UPDATE, so the stored receipt survives the failure.
        c.NumeroRecibo = " ";
        MotivoInconsistencia = m;
        // A file the component could not write (the lot's log, its reply's, a marker) says nothing
        // of the note, which the authority may hold: no row calls it inconsistent, and it stays
        // pending (GravarStatusFinalNFe).
        const bool arquivo = proc_.FalhaArquivoDoComponente(ex);
        try {
          proc_.PostarLog(log_);
          if (!arquivo) proc_.GravarLogInconsistencia(log_, e.registro, "NF-e INCONSISTENTE: " + m);
        } catch (const std::exception&) {
        }
      }
      // A send that was neither received nor failed is also queried, since only FalhaEnvio decides
      // here.
      consulta = !FalhaEnvio;
    }
    // On false, consultar has either written the final status itself or the robot is stopping.
    // Going on would print the note or write its status a second time.
    if (consulta && !consultar(c, e)) return;
  }
  blocoDestinatario(c, e);
  finalizar(c, e);
}

// Step 11. False when the command ended inside (instability or the robot stopped).
bool TFluxoNFe::consultar(ContextoComando& c, Estado& e) {
  const int t = c.TipoEmissao;
  if (ReciboRecuperado) {
    e.reciboConsulta = c.NumeroRecibo;
    tela(" Consultando  Recibo recuperado: " + e.reciboConsulta);
  }
  e.consultarNovamente = false;
  // The header can ask for the query by key from the start. The counter then begins at 1 and the
  // receipt is not used.
  e.contadorChave = e.cab.value("CONSULTA_NFE_CHAVE").toBool() ? 1 : 0;
  // The inner loop repeats while the reply is empty or the lot is still being processed; the outer
  // one repeats after a duplicate. The attempts are counted in the command and not reset between
  // rounds, so queries by receipt and by key share the same five. The outer loop also ends when
  // contadorChave reaches 5: after five duplicates starting from 0, or four starting from 1.
  do {
    bool vazia = false;
    mostrar(c, " -> Consultando Recibo no SEFAZ");
    try {
      do {
        proc_.IncluirLog(c, log_, e.registro, "Consulta do Recibo da Nota Fiscal no SEFAZ");
        e.consultarNovamente = false;
        // A query that reaches no service or gets no reply of its own is an empty reply: it is
        // asked again, and after the last try the note is left to the instability queue (its lot
        // may well have been authorised), the failure kept in the row.
        QString semResposta;
        // Only a communication failure is turned into an empty reply. Other exceptions leave
        // through the outer catch, which logs them and stops asking.
        const auto consulta = [&](auto&& chamada) {
          try {
            e.resposta = RespostaXml(chamada());
          } catch (const fb::nfe::EqbkNFeComunicacaoException& ex) {
            e.resposta.clear();
            semResposta = QString::fromUtf8(ex.what());
          }
        };
        // What is read of a reply is the note's own protocol, never another note's.
        const auto daNota = [&] { e.resposta = RespostaDaChave(e.resposta, "protNFe", "chNFe", c.ChaveAcesso); };
        e.porChave = e.contadorChave != 0;
        if (e.contadorChave == 0) {
          if (t == 1 || t == 6 || t == 7)
            consulta([&] { return form_.qbkNFe1->ConsultarRecibo(s(e.reciboConsulta)); });
          else if (t == 4) e.resposta = RespostaXml(form_.qbkNFeDPEC1->ConsultarDPEC(0, s(e.reciboConsulta)));
          daNota();
          memo("Consulta do Recibo da NFE", e.resposta);
          tela(" Consulta do Recibo da NFE no SEFAZ");
          vazia = e.resposta.isEmpty();
        } else if (t == 1 || t == 6 || t == 7) {
          consulta([&] { return form_.qbkNFe1->ConsultarNF(s(c.ChaveAcesso)); });
          daNota();
          memo("Consulta da Chave da NFE", e.resposta);
          tela(" Consulta da Chave da NFE no SEFAZ");
          vazia = e.resposta.isEmpty();
        }
        e.lida = LerRespostaNFe(e.resposta, c.ChaveAcesso);
        const bool processando = !vazia && LoteEmProcessamento(e.lida);
        if (processando || vazia) {
          if (semResposta.isEmpty())
            proc_.GravarLog(c, log_, "PROCESSANDO NO SEFAZ", e.resposta);
          else
            proc_.GravarLog(c, log_, "PROCESSANDO NO SEFAZ", semResposta);
          proc_.PostarLog(log_);
          tela(" PROCESSANDO NO SEFAZ");
          ++c.ContadorTentativas;
          QThread::msleep(static_cast<unsigned long>(pausaConsultaMs));
          // The pause comes before this test, so it is also taken after the last attempt. Silence
          // and a lot still in process go to the instability queue under different types, and
          // finalizar closes the command here.
          if (c.ContadorTentativas >= 5) {
            const QString reg = c.registroTexto();
            if (vazia) {
              proc_.GravarLogInconsistencia(
                  log_, e.registro,
                  "Erro ao consultar recibo: Uma conexão com o servidor(WEBSERVICE) não pôde ser estabelecida. "
                  "Verifique a internet/Instabilidade no sefaz ou tente mais tarde");
              form_.DMInstabilidade.GravaInstabilidade(TDMInstabilidade::TipoErro, reg);
            } else {
              proc_.GravarLogInconsistencia(log_, e.registro,
                                            "CONSULTA SENDO PROCESSADA NO SEFAZ. PODE ESTAR OCORRENDO UMA "
                                            "INSTABILIDADE DO WEBSERVICE DO SEFAZ");
              form_.DMInstabilidade.GravaInstabilidade(TDMInstabilidade::TipoInstabilidade, reg);
            }
            finalizar(c, e);
            return false;
          }
          // A stopping robot leaves without writing a status. The header keeps the one it was read
          // with, so the note can be taken up again.
          if (!form_.RoboAtivo) return false;
          continue;
        }
        break;
      } while (true);

      // 11.5 Evaluate.
      const ResultadoConsulta resultado = AvaliarRespostaConsulta(e.lida, t);
      switch (resultado) {
        case ResultadoConsulta::Autorizada:
        case ResultadoConsulta::Denegada: {
          // The registration number and date are kept on the flow because the print hook passes
          // them on to the DANFE.
          if (t == 4) {
            DataRegistroDPEC = e.lida.dataDpec;
            NumeroRegistroDPEC = e.lida.numeroDpec;
          }
          // A note found by its key may have been authorised with another content than the XML
          // sent now (its row changed after a send whose answer was lost): that is not the row's
          // note, which is then neither recorded as authorised nor printed.
          const QString outroConteudo = e.porChave && (t == 1 || t == 6 || t == 7) && !e.xml.isEmpty()
                                            ? ConteudoNaoAutorizado(e.resposta, "chNFe", c.ChaveAcesso, e.xml)
                                            : QString();
          // Denial is tested before the content comparison: a denied note is recorded as denied
          // even if its content differs from the XML sent now.
          if (resultado == ResultadoConsulta::Denegada) {
            c.Situacao = situacao::Denegada;
            // Found by its key after a duplicate, the note keeps the receipt of the lot that denied
            // it, as the duplicate named it, never the one of the lot refused.
            if (e.duplicidade) c.NumeroRecibo = e.reciboDuplicidade;
            proc_.GravarLog(c, log_, "NF-e AUTORIZADA DENEGADA", e.resposta);
            proc_.PostarLog(log_);
            proc_.GravarLogInconsistencia(log_, e.registro,
                                          "Não pode ser Impressao/cancelada. NF-e DENEGADA: " +
                                              MotivoDaNota(e.lida));
          } else if (!outroConteudo.isEmpty()) {
            c.Situacao = c.ContingenciaInformada ? situacao::RejeitadaComContingencia : situacao::Falha;
            c.NumeroRecibo = " ";
            MotivoInconsistencia = outroConteudo;
            tela(" " + outroConteudo);
            proc_.GravarLog(c, log_, "ERRO", outroConteudo);
            proc_.PostarLog(log_);
            proc_.GravarLogInconsistencia(log_, e.registro, outroConteudo);
          } else {
            // A registered DPEC is not yet an authorised NF-e, so type 4 ends in contingency.
            c.Situacao = t == 4 ? situacao::Contingencia : situacao::Autorizada;
            c.NumeroRecibo = e.lida.recibo;
            // The query by key names no receipt: a note found there after a duplicate keeps the
            // receipt of the lot that authorised it, as the duplicate named it.
            if (c.NumeroRecibo.isEmpty()) c.NumeroRecibo = e.reciboDuplicidade;
            proc_.GravarLog(c, log_, "NF-e AUTORIZADA", e.resposta);
            proc_.PostarLog(log_);
          }
          break;
        }
        case ResultadoConsulta::Duplicidade:
          // The failure stands unless the repeated query finds the note. For a first query by
          // receipt that returns 204 with a 44-digit key at hand, the counter goes from 0 to 1,
          // the loop runs again, and the note is then asked for by key. That answer overwrites
          // this situation.
          c.Situacao = c.ContingenciaInformada ? situacao::RejeitadaComContingencia : situacao::Falha;
          try {
            c.NumeroRecibo = e.lida.recibo;
            e.reciboDuplicidade = e.lida.reciboDuplicidade;
            e.duplicidade = true;
            e.consultarNovamente = c.NumeroRecibo.size() == 15 || c.ChaveAcesso.size() == 44;
            if (e.consultarNovamente && !c.NumeroRecibo.isEmpty()) e.reciboConsulta = c.NumeroRecibo;
            ++e.contadorChave;
            FalhaEnvio = false;
          } catch (const std::exception&) {
            tela(" ERRO AO MONTAR QUERY DUPLICIDADE RECIBO");
            FalhaEnvio = true;
          }
          // A duplicate is a step on the way and not an outcome, so its row is dropped and the
          // next round opens another.
          log_.descartar();
          break;
        default:
          c.Situacao = c.ContingenciaInformada ? situacao::RejeitadaComContingencia : situacao::Falha;
          c.NumeroRecibo = " ";
          e.consultarNovamente = false;
          proc_.GravarLog(c, log_, "NF-e INCONSISTENTE", e.resposta);
          proc_.PostarLog(log_);
          proc_.GravarLogInconsistencia(log_, e.registro, "NF-e INCONSISTENTE: " + MotivoDaNota(e.lida));
          break;
      }
    } catch (const std::exception& ex) {
      // A reply the component could not log, or a recipient XML it could not write: the note
      // stays pending, to be queried once the file can be written.
      if (proc_.FalhaArquivoDoComponente(ex)) c.Situacao = situacao::Falha;
      if (!log_.pendente()) proc_.IncluirLog(c, log_, e.registro, "Consulta do Recibo da Nota Fiscal no SEFAZ");
      proc_.GravarLog(c, log_, "ERRO", QString::fromUtf8(ex.what()) + "Conteudo: " + e.reciboConsulta);
      try {
        proc_.PostarLog(log_);
      } catch (const std::exception&) {
        log_.descartar();
      }
      e.consultarNovamente = false;
    }
  } while (e.consultarNovamente && c.ContadorTentativas != 5 && e.contadorChave != 5);
  return true;
}

// Step 12: the recipient XML, printing and e-mail of an authorised note.
void TFluxoNFe::blocoDestinatario(ContextoComando& c, Estado& e) {
  if (FalhaEnvio) {
    c.Situacao = situacao::Falha;
    return;
  }
  // These paths are emptied before the situation is looked at. GravarStatusFinalNFe stores
  // whatever PDF the command names, so a path left over must not reach it.
  proc_.ArquivoXmlDestinatario.clear();
  c.ArquivoPDF.clear();
  if (c.Situacao != situacao::Autorizada) return;
  const int t = c.TipoEmissao;
  try {
    mostrar(c, " -> Gravando XML Destinatario no Banco de Dados");
    c.ContadorTentativas = 0;
    e.ultimoErro.clear();
    // Inside this loop FalhaEnvio means that the recipient XML is missing and should be tried
    // again. If the file is not found, it is rebuilt from the logs, the counter goes to 1 and the
    // file is read again; a second miss rebuilds once more, and at 2 the loop ends. A rebuild that
    // raises lowers the flag and ends the loop at once. A successful read lowers it too, after
    // printing and mailing.
    do {
      try {
        if (t == 1 || t == 6 || t == 7) {
          // The key of the protocol that authorised the note names its recipient file.
          const QString chave = e.lida.chave;
          if (!chave44(chave)) throw ERobo("Chave de acesso inválida na resposta: " + chave);
          proc_.ArquivoXmlDestinatario = chave + "-nfe.XML";
          const QString xml = LerXmlDestinatario(home(), proc_.ArquivoXmlDestinatario);
          if (xml.isEmpty()) {
            form_.logs().LogInstabilidade("Arquivo XML Destinario não encontrado", c.registroTexto());
            FalhaEnvio = true;
          }
          tela(" Obtenção do XML do Destinatário");
          form_.LogDebug("@LoadXmlDestinatario: " + xml);
          // The status inside the file is checked again for this key. With 200 or more the XML is
          // neither kept for mailing nor printed.
          if (!xml.isEmpty() && StatusDoDestinatario(xml, chave).toInt() < 200) {
            // Set before the calls below, because GravarProtocoloNFe and the e-mail hook read the
            // XML from this member and do not receive it as an argument.
            XmlDestinatario = xml;
            form_.adicionarLinhaTela("Gravando detalhes de emissão na NFE_CABECALHO...");
            // Protocol details, printing and e-mail each have their own catch, so a failure in one
            // does not hold back the next.
            try {
              GravarProtocoloNFe(c);
              form_.adicionarLinhaTela("Detalhes gravados com sucesso");
            } catch (const std::exception& ex) {
              proc_.LogFalha(c, "Erro ao gravar detalhes de emissão na NFE_CABECALHO | " + QString::fromUtf8(ex.what()));
            }
            proc_.IncluirLog(c, log_, e.registro, "XML do Destinatário Validado pelo SEFAZ");
            proc_.GravarLog(c, log_, "XML DO DESTINATARIO", xml);
            proc_.PostarLog(log_);
            c.Situacao = situacao::Autorizada;
            FalhaEnvio = false;
            c.ContadorTentativas = 0;
            try {
              ImprimirNFe(c, xml);
            } catch (const std::exception& ex) {
              proc_.LogFalha(c, " Erro ao Imprimir." + QString::fromUtf8(ex.what()));
            }
            proc_.IncluirLog(c, log_, e.registro, "Envio da DANFE e XML Destinatário por e-mail");
            bool registrar = true;
            try {
              const QString email = e.cab.value("XML_email_E19").toString();
              c.EmailEntregue = false;
              const QString erro = EnviarEmailNFe(c, email, e.cab.value("EMAIL_CC").toString(),
                                                  e.cab.value("EMAIL_CCO").toString());
              // "E-MAIL ENVIADO" only for an e-mail handed over; nothing handed over, no row (a
              // mail handed to the mail program gets its row when the server has answered).
              if (!erro.isEmpty()) proc_.GravarLog(c, log_, "ERRO", erro);
              else if (c.EmailEntregue) proc_.GravarLog(c, log_, "E-MAIL ENVIADO", email);
              else registrar = false;
            } catch (const std::exception& ex) {
              proc_.LogFalha(c, " ERRO AO Enviar E-Mail - ERRO:" + QString::fromUtf8(ex.what()));
              proc_.GravarLog(c, log_, "ERRO", QString::fromUtf8(ex.what()));
            }
            if (registrar) proc_.PostarLog(log_);
            else log_.descartar();
          }
        } else {
          // A contingency note is printed from its kept signed XML, as it has no recipient file
          // from the authority. This branch sends no e-mail.
          const QString xml = c.XmlContingencia;
          if (xml.isEmpty()) FalhaEnvio = true;
          tela(" Obtenção do XML do Destinatário");
          proc_.IncluirLog(c, log_, e.registro, "XML do Destinatário Validado pelo SEFAZ");
          proc_.GravarLog(c, log_, "XML CONTINGENCIA", xml);
          proc_.PostarLog(log_);
          c.Situacao = situacao::Autorizada;
          FalhaEnvio = false;
          c.ContadorTentativas = 0;
          try {
            ImprimirNFe(c, xml);
          } catch (const std::exception& ex) {
            proc_.LogFalha(c, " Erro ao Imprimir." + QString::fromUtf8(ex.what()));
            e.ultimoErro = QString::fromUtf8(ex.what());
          }
        }
      } catch (const std::exception& ex) {
        // The note is authorised whatever happened while its file was read. The raised flag only
        // leads to the rebuild below.
        c.Situacao = situacao::Autorizada;
        FalhaEnvio = true;
        e.ultimoErro = QString::fromUtf8(ex.what());
      }
      if (FalhaEnvio) {
        // Rebuild the recipient XML from the send and reply logs; a note whose logs do not match
        // ("difere do") is not patched: the block ends with that error and a later command
        // rebuilds it from the earliest sent batch.
        const QString pasta = q(form_.qbkNFe1->DiretorioXmlDestinatario());
        form_.LogDebug("@GerarXMLEnvioDestinatario chave: " + c.ChaveAcesso + " arq01:" + proc_.ArquivoLogEnvio +
                       " arq02: " + proc_.ArquivoLogRecibo + " Dir.: " + pasta + proc_.ArquivoXmlDestinatario);
        try {
          if (t == 1 || t == 6 || t == 7) {
            form_.logs().LogInstabilidade("PROCESSO : Gerando XML Destinatario", c.registroTexto());
            // The send and reply logs may each be given as a file name or as the XML itself;
            // CarregarTextoXML accepts both.
            const QString envio = CarregarTextoXML(proc_.ArquivoLogEnvio);
            const QString retorno = CarregarTextoXML(proc_.ArquivoLogRecibo);
            const QString resultado = q(form_.qbkNFe1->GerarXMLEnvioDestinatario(
                s(c.ChaveAcesso), s(envio), s(retorno), s(pasta + proc_.ArquivoXmlDestinatario.left(44) + "-nfe.xml")));
            if (resultado.contains("difere do")) {
              form_.logs().LogInstabilidade("PROCESSO : " + resultado, c.registroTexto());
              e.ultimoErro = resultado;
            } else {
              form_.logs().LogInstabilidade("PROCESSO : Gerado XML Destinatario com sucesso.", c.registroTexto());
            }
          }
          FalhaEnvio = true;
          ++c.ContadorTentativas;
        } catch (const std::exception& ex) {
          FalhaEnvio = false;
          e.ultimoErro = QString::fromUtf8(ex.what());
        }
      }
    } while (FalhaEnvio && c.ContadorTentativas != 2);
    // The note goes to the instability queue only after both rebuilds have been used and an error
    // was kept. The XML-declaration error is left out of this.
    if (c.ContadorTentativas == 2 && !e.ultimoErro.isEmpty() && e.ultimoErro != "Invalid xml declaration") {
      form_.logs().LogInstabilidade("ERRO : " + e.ultimoErro, c.registroTexto());
      proc_.GravarLogInconsistencia(log_, e.registro, "NF-e AUTORIZADA POREM NAO OBTEVE O XML DESTINATARIO PARA IMPRESSAO.");
      form_.DMInstabilidade.GravaInstabilidade(TDMInstabilidade::TipoXmlDestinatario, c.registroTexto());
    }
    // The note stays authorised whatever became of its recipient XML.
    FalhaEnvio = false;
  } catch (const std::exception& ex) {
    c.Situacao = situacao::Autorizada;
    FalhaEnvio = false;
    proc_.LogFalha(c, " Erro ao Enviar Bloco Impressao / E-Mail." + QString::fromUtf8(ex.what()));
  }
}

// Step 13.
void TFluxoNFe::finalizar(ContextoComando& c, Estado& e) {
  // A step may have ended with its row still open. It is posted if possible and otherwise dropped,
  // so that a failing log does not keep the status from being written.
  if (log_.pendente()) {
    try {
      proc_.PostarLog(log_);
    } catch (const std::exception&) {
      log_.descartar();
    }
  }
  GravarStatusFinalNFe(c);
  if (!form_.RoboAtivo) return;
  // The situation is tested after the status write, which may have changed it to contingency; the
  // tax guide of such a note is not handed over here. EntregarGuia is also tested because it may
  // not be installed. If the note has several guides, the first row returned is the one delivered.
  if (c.Situacao == situacao::Autorizada && proc_.TransmitirGNRE && EntregarGuia) {
    try {
      const db::Resultado g = form_.Servidor.consultar(sql_nfe::guiaDaNota(form_.Servidor.dialeto()), {e.registro});
      if (!g.vazio() && !texto(g.valor(0, 0)).isEmpty()) EntregarGuia(c, g.valor(0, 0));
    } catch (const std::exception& ex) {
      form_.adicionarTela(QString::fromUtf8(ex.what()));
    }
  }
}

// ----------------------------------------------------------------------------- write-back

void TFluxoNFe::GravarStatusFinalNFe(ContextoComando& c) {
  const QString reg = c.registroTexto();
  // The counter was used up by the queries and the recipient block and starts afresh for whoever
  // reads it next.
  c.ContadorTentativas = 0;
  // A failed note of a contingency type is stored as contingency only when it has its XML.
  if ((c.TipoEmissao == 2 || c.TipoEmissao == 4 || c.TipoEmissao == 5) && !c.XmlContingencia.isEmpty())
    c.Situacao = situacao::Contingencia;
  // Sent before, the note comes back as a duplicate in the run that can record, and is queried by
  // its key.
  if (proc_.PendentePorFalhaDeLog(c, "da NF-e", "a NF-e")) return;
  const ParametrosPagina par = form_.parametros();
  for (int tentativa = 1; tentativa <= 5; ++tentativa) {
    try {
      form_.adicionarLinhaTela(dataHoraLog() + "-" + reg + " Iniciando Gravação do Status Final");
      // The assignments and their values grow side by side, and the placeholders are filled by
      // position. Each branch below has to add to both lists, and the row number has to remain the
      // last value.
      QStringList sets = {"STATUS = ?", "STATUS_IMPRESSAO = ?", "STATUS_EMAIL = ?", "XML_CONTINGENCIA = ?"};
      QVariantList valores = {c.Situacao, proc_.StatusImpressao, c.StatusEmail, c.XmlContingencia};
      if (!c.XmlContingencia.isEmpty()) {
        sets << "STATUS_CONTINGENCIA = ?";
        valores << SituacaoContingencia;
      }
      // Three cases: an empty receipt clears the column, one of 15 characters is stored, and
      // another length, such as the single space set on failure, leaves the column as it is. The
      // key below follows the same rule with 44 characters.
      if (c.NumeroRecibo.isEmpty()) {
        sets << "RECIBO = ?";
        valores << QString();
      } else if (c.NumeroRecibo.size() == 15) {
        sets << "RECIBO = ?";
        valores << c.NumeroRecibo;
      }
      if (c.ChaveAcesso.isEmpty()) {
        sets << "CHAVE_NFE = ?";
        valores << QString();
      } else if (c.ChaveAcesso.size() == 44) {
        sets << "CHAVE_NFE = ?";
        valores << c.ChaveAcesso;
      }
      bool pdfGravado = false;
      if (!c.ArquivoPDF.isEmpty()) {
        try {
          // The PDF is loaded before either list is touched. If loading fails, neither list has
          // grown, and the UPDATE goes ahead without the PDF.
          valores << arquivoPdfBanco(s(c.ArquivoPDF), form_.Servidor.tipo());
          sets << "PDF = ?";
          pdfGravado = true;
        } catch (const std::exception& ex) {
          proc_.LogFalha(c, " Falha ao Gravar PDF na Base. " + QString::fromUtf8(ex.what()));
        }
      }
      valores << c.registroValor();
      try {
        gravarCabecalho("UPDATE NFE_CABECALHO SET " + sets.join(", ") + " WHERE REGISTRO_NFE = ?", valores);
      } catch (const std::exception& ex) {
        proc_.LogFalha(c, " Falha ao POST nfe_cabecalho. " + QString::fromUtf8(ex.what()));
        throw;
      }
      // The file is removed only after the UPDATE has succeeded, since until then it is the copy
      // that a further attempt loads. A file that is already gone gives no error code and is not
      // reported.
      if (pdfGravado) {
        form_.adicionarLinhaTela(dataHoraLog() + "-" + reg + " PDF Salvo na Banco Dados " + c.ArquivoPDF);
        if (!par.guardarPdfPasta) {
          std::error_code ec;
          if (!fs::remove(s(c.ArquivoPDF), ec) && ec)
            proc_.LogFalha(c, " Falha ao Deletar PDF da Pasta. " + QString::fromStdString(ec.message()));
        }
      }
      // The status is stored by now. Letting this failure out would reach the outer catch and
      // repeat the whole write.
      try {
        proc_.ChamarSpFinal(c);
      } catch (const std::exception&) {
      }
      form_.adicionarLinhaTela(dataHoraLog() + "-" + reg + " Status Final/PDF Inseridos com Sucesso...");
      proc_.MostrarStatus(c, "Aguardando chamada....");
      return;
    } catch (const std::exception& ex) {
      const QString m = QString::fromUtf8(ex.what());
      proc_.LogFalha(c, " Falha ao Gravar Status Final. " + m);
      try {
        form_.logs().LogSpFinalNFE("Erro durante a execução : " + m + " | " + typeid(ex).name(), reg);
      } catch (const std::exception&) {
      }
      // Reconnecting helps only when the connection or its data set is gone. After other errors
      // the same connection is used again once the pause is over.
      const auto* erroBanco = dynamic_cast<const db::ErroBanco*>(&ex);
      if ((erroBanco && erroBanco->conexaoPerdida()) ||
          m.toUpper().contains("NFE_CABECALHO: CANNOT PERFORM THIS OPERATION ON A CLOSED DATASET"))
        reconectar();
      // The wait grows with each attempt, from one to four times the base pause, which makes ten
      // times in all. After the fifth failure there is no wait.
      if (tentativa < 5) QThread::msleep(static_cast<unsigned long>(pausaGravacaoMs * tentativa));
    }
  }
  // The row keeps its old values: the dispatcher runs the command again later (an authorised
  // note is then found by its key and written).
  proc_.ReprocessarComando = 1;
}

// Copies the protocol number and the time of receipt from the recipient XML to the header.
// XmlDestinatario and the command's key have to be set first. A database that lacks one of the
// three columns is left untouched.
void TFluxoNFe::GravarProtocoloNFe(ContextoComando& c) {
  db::Conexao& b = form_.Servidor;
  if (!b.colunaExiste("NFE_CABECALHO", "PROTOCOLO") || !b.colunaExiste("NFE_CABECALHO", "DATA_RECEBIMENTO") ||
      !b.colunaExiste("NFE_CABECALHO", "HORA_RECEBIMENTO"))
    return;
  const LeituraResposta destinatario(XmlDestinatario);
  const fb::xml::Node prot = destinatario.protocolo("protNFe", "chNFe", c.ChaveAcesso);
  const QString dh = Campo(prot, {"dhRecbto"});
  const QString protocolo = Campo(prot, {"nProt"});
  // dhRecbto has the form date, "T", time, offset. The first ten characters are the date and the
  // eight from position 11 are the time, so the offset is not stored.
  b.executar("UPDATE NFE_CABECALHO SET PROTOCOLO = ?, DATA_RECEBIMENTO = ?, HORA_RECEBIMENTO = ? WHERE REGISTRO_NFE = ?",
             {protocolo, dh.left(10), dh.mid(11, 8), c.registroValor()});
}

QString TFluxoNFe::CarregarTextoXML(const QString& fonte) {
  // An angle bracket marks the argument as XML text, which is returned unchanged. Otherwise it is
  // taken as a file name, and the content is converted to UTF-8.
  if (fonte.contains('<')) return fonte;
  return q(fb::textFileToUtf8(fb::readFile(s(fonte))));
}

// ----------------------------------------------------------------------------- SQL

namespace sql_nfe {

// A note waits for processing with status 2 or 11. The condition has to stay the same as in
// comitado, because executar compares the two results to tell a locked note from one already done.
QString cabecalho(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.pularBloqueados("NFE_CABECALHO") + " WHERE REGISTRO_NFE = ? AND STATUS IN ('2', '11')";
}
QString comitado(const db::SqlDialeto& d) {
  return "SELECT COUNT(*) AS COMITADO FROM " + d.semBloqueio("NFE_CABECALHO") +
         " WHERE REGISTRO_NFE = ? AND STATUS IN ('2', '11')";
}
// The table and the order are joined into the statement text, so they have to be names fixed in
// the code. The note's number goes in as a parameter.
QString tabelaDaNota(const db::SqlDialeto& d, const QString& tabela, const QString& ordem) {
  return "SELECT * FROM " + d.semBloqueio(tabela) + " WHERE REGISTRO_NFE = ?" +
         (ordem.isEmpty() ? QString() : " ORDER BY " + ordem);
}
// Takes the first logged send of the note, the one with the lowest log number, and not the latest.
QString primeiroEnvio(const db::SqlDialeto& d) {
  return d.primeiraLinha("NOME_LOG, CONTEUDO_ENVIO",
                         "FROM " + d.semBloqueio("NFE_LOG") +
                             " WHERE STATUS = 'XML ENVIADO' AND REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO");
}
// The inner join gives no row for a company without an address or with an unknown state. A state
// that leaves the technical-contact flag empty counts as "N".
QString estadoDaEmpresa(const db::SqlDialeto& d) {
  return "SELECT A.ESTADO, COALESCE(B.EXIGE_RESP_TECNICO_NFE, 'N') AS EXIGE_RESP_TECNICO_NFE FROM " +
         d.semBloqueio("ENDERECOS", "A") + " INNER JOIN " + d.semBloqueio("ESTADOS", "B") +
         " ON B.ESTADO = A.ESTADO WHERE A.ENTIDADE = ?";
}
QString guiaDaNota(const db::SqlDialeto& d) {
  return "SELECT REGISTRO_NFE_GNRE FROM " + d.semBloqueio("NFE_GNRE") + " WHERE REGISTRO_NFE = ?";
}
// Lists the statements of the flow for one dialect. The UPDATE texts are written out here
// separately from the methods that run them, the first with its optional columns included, so a
// column added there has to be added here too.
QStringList todas(const db::SqlDialeto& d) {
  return {cabecalho(d),
          comitado(d),
          tabelaDaNota(d, "NFE_ITENS", "XML_nItem_H02"),
          tabelaDaNota(d, "NFE_PARCELAS", {}),
          primeiroEnvio(d),
          sql_empresa::empresa(d),
          estadoDaEmpresa(d),
          guiaDaNota(d),
          "UPDATE NFE_CABECALHO SET STATUS = ?, STATUS_IMPRESSAO = ?, STATUS_EMAIL = ?, XML_CONTINGENCIA = ?, "
          "STATUS_CONTINGENCIA = ?, RECIBO = ?, CHAVE_NFE = ?, PDF = ? WHERE REGISTRO_NFE = ?",
          "UPDATE NFE_CABECALHO SET PROTOCOLO = ?, DATA_RECEBIMENTO = ?, HORA_RECEBIMENTO = ? WHERE REGISTRO_NFE = ?",
          "UPDATE NFE_CABECALHO SET STATUS_EMAIL = ? WHERE REGISTRO_NFE = ?",
          sql_impressao::pularImpressao(d),
          sql_impressao::xmlDestinatario(d),
          sql_impressao::vinculados(d, "Dicionário"),
          sql_impressao::envioXmlPdf()};
}

}  // namespace sql_nfe

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TFluxoNFe> InstalarFluxoNFeSemGnre(TFAgente& form) {
  // Components the form already has are kept, and only missing ones are created. This has to come
  // before the handlers below are attached to them.
  if (!form.qbkNFe1) form.qbkNFe1 = std::make_shared<fb::nfe::TqbkNFe>();
  if (!form.qbkNFeDPEC1) form.qbkNFeDPEC1 = std::make_shared<fb::nfe::TqbkNFeDPEC>();
  if (!form.qbkNFeDataSets1) form.qbkNFeDataSets1 = std::make_shared<fb::nfe::TqbkNFeDataSets>();
  auto fluxo = std::make_shared<TFluxoNFe>(form);
  // The official schema packages: section "NFe", key "PastaPacotesEsquemas" of Configuracao.ini,
  // by default the folder this build was made with (../shared/schemas beside the project).
  fluxo->pastaPacotesEsquemas = FISCO_SCHEMAS_DIR;
  const fs::path configuracao = form.inicio().home / "Configuracao.ini";
  if (fs::exists(configuracao)) {
    const std::string pasta = fb::IniFile(configuracao).readString("NFe", "PastaPacotesEsquemas");
    // An empty or absent setting keeps the default folder assigned above.
    if (!pasta.empty()) fluxo->pastaPacotesEsquemas = fb::toPosixPath(pasta);
  }
  // The log handler keeps a bare pointer, which is valid only while the flow lives. The command
  // section registered at the end holds the shared pointer and keeps the flow alive for as long as
  // it stays registered.
  TFluxoNFe* f = fluxo.get();
  form.qbkNFe1->OnLog = [f](const std::string& tipo, const std::string&, const std::string& arquivo) { f->aoLogPublico(tipo, arquivo); };
  form.qbkNFe1->OnXmlDestinatario = [&form](const std::string& arquivo) {
    // An exception must not pass from this handler into the component, which calls it while
    // producing the file.
    try {
      form.Processador->ArquivoXmlDestinatario = QString::fromStdString(arquivo);
    } catch (...) {
    }
  };
  form.qbkNFe1->OnXmlCanDestinatario = [&form](const std::string& arquivo) {
    try {
      form.Processador->ArquivoXmlDestinatario = QString::fromStdString(arquivo);
    } catch (...) {
    }
  };
  // The parallel e-mails: the bound of one run of the mail program, section "Email", key
  // "TempoLimitePostwick" (seconds) of Configuracao.ini, 120 by default.
  if (fs::exists(configuracao)) {
    const auto segundos = fb::IniFile(configuracao).readInteger("Email", "TempoLimitePostwick", 120);
    // Only 1 to 86399 seconds are accepted, which keeps the product in milliseconds well inside an
    // int: 120 gives 120000. Other values leave the queue's own limit in place.
    if (segundos > 0 && segundos < 86400) fluxo->email->fila().tempoLimiteMs = static_cast<int>(segundos * 1000);
  }
  // The e-mail callbacks and the buttons hold the flow weakly. They do not prolong its life, and
  // they do nothing once it is gone.
  std::weak_ptr<TFluxoNFe> fraco = fluxo;
  form.ValidarEmailThread = [fraco] {
    if (auto f = fraco.lock()) f->email->fila().ValidarEmailThread();
  };
  form.AguardarEnviosEmail = [fraco] {
    // Waits five seconds longer than one run of the mail program may take, 125 seconds with a
    // limit of 120, so that a run ending right at its limit can still be collected.
    if (auto f = fraco.lock()) f->email->fila().Aguardar(f->email->fila().tempoLimiteMs + 5000);
  };
  QObject::connect(form.Button8, &QPushButton::clicked, &form, [fraco, &form] {
    form.protegido([&] {
      if (auto f = fraco.lock()) f->email->Button8Click();
    });
  });
  QObject::connect(form.btnEditarDanfe, &QPushButton::clicked, &form, [fraco, &form] {
    form.protegido([&] {
      if (auto f = fraco.lock()) f->editor->Button7Click();
    });
  });
  QObject::connect(form.Button9, &QPushButton::clicked, &form, [fraco] {
    if (auto f = fraco.lock()) f->email->Button9Click();
  });
  // The section captures the shared pointer itself, so the flow lives on even if the caller drops
  // the one returned.
  form.Processador->registrarSecao({"PROCESSAR_NFE"}, [fluxo](ContextoComando& c) { fluxo->ProcessarNFe(c); });
  return fluxo;
}

}  // namespace robo

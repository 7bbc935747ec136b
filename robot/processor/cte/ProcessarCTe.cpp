#include "robot/processor/cte/ProcessarCTe.h"

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeDataSet.h"
#include "fiscal/cte/qbkCTeEventos.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/cte/EventoRegistradoCTe.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/shared/ConteudoAutorizado.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/processor/shared/EnvioEmail.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/PdfBanco.h"

#include <QRegularExpression>
#include <QThread>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

bool nulo(const QVariant& v) { return v.isNull() || !v.isValid(); }
QString texto(const QVariant& v) { return TextoColuna(v); }
bool umDe(const QString& cStat, std::initializer_list<const char*> codigos) {
  for (const char* c : codigos)
    if (cStat == c) return true;
  return false;
}

// The value lists of the header and of the detail groups, each written out as one text: a column
// counts as listed when its name is found inside it.
const QString kCabecalho2Casas =
    "XML_vTPrest_228,XML_vRec_229,XML_vBC_610,XML_pICMS_611,XML_vICMS_612,XML_vBC_615,XML_pICMS_616,XML_vICMS_617,"
    "XML_vBCSTRet_620,XML_vICMSSTRet_621,XML_pICMSSTRet_622,XML_vCred_623,XML_pRedBC_625,XML_vBC_626,XML_pICMS_627,"
    "XML_vICMS_628,XML_vCred_629,XML_pRedBCOutraUF_631,XML_vBCOutraUF_632,XML_pICMSOutraUF_633,XML_vICMSOutraUF_634,"
    "XML_vTotTrib_268,XML_vCarga_671,XML_vOrig_638,XML_vDesc_639,XML_vLiq_640,XML_valor_461,XML_vTPrest_469,XML_vBC_645,"
    "XML_pICMS_646,XML_vICMS_647,XML_pRedBC_649,XML_vBC_650,XML_pICMS_651,XML_vICMS_652,XML_vBCSTRet_655,"
    "XML_vICMSSTRet_656,XML_pICMSSTRet_657,XML_vCred_658,XML_pRedBC_660,XML_vBC_661,XML_pICMS_662,XML_vICMS_663,"
    "XML_vCred_664,XML_pRedBCOutraUF_666,XML_vBCOutraUF_667,XML_pICMSOutraUF_668,XML_vICMSOutraUF_669,"
    "XML_vBCUFFim_1403,XML_pFCPUFFim_1404,XML_pICMSUFFim_1405,XML_pICMSInter_1407,XML_vFCPUFFim_1408,"
    "XML_vICMSUFFim_1409,XML_vICMSUFIni_1412,XML_vCargaAverb_1413";
const QString kDetalhe2Casas =
    "XML_vBC_135,XML_vICMS_136,XML_vBCST_137,XML_vST_138,XML_vProd_139,XML_vNF_140,XML_vDocFisc_163,XML_pCalc_406,"
    "XML_vTar_407,XML_vFrete_408,XML_vSAcess_409,XML_vTServ_410,XML_cap_425,XML_pesoR_427,XML_pesoBC_428,XML_vUnit_449,"
    "XML_vFrete_450,XML_vTPrest_469,XML_vBC_645,XML_pICMS_646,XML_vICMS_647,XML_pRedBC_649,XML_vBC_650,XML_pICMS_651,"
    "XML_vICMS_652,XML_vBC_490,XML_pICMS_491,XML_vICMS_492,XML_vCred_493,XML_pRedBC_496,XML_vBC_497,XML_pICMS_498,"
    "XML_vICMS_499,XML_pRedBC_660,XML_vBC_661,XML_pICMS_662,XML_vICMS_663,XML_vCred_664,XML_vBC_477,XML_pICMS_478,"
    "XML_vICMS_479,XML_pRedBC_482,XML_vBC_483,XML_pICMS_484,XML_vICMS_485,XML_pRedBC_502,XML_vBC_503,XML_pICMS_504,"
    "XML_vICMS_505,XML_vCred_506,XML_vComp_472,XML_vDup_643,XML_vComp_232,XML_vCarga_675";

// The contingency copy's name: only a real key names a file.
QString arquivoChave(const QString& chave, const QString& sufixo) {
  if (!ChaveAcesso44(chave)) throw ERobo("Chave de acesso inválida para o nome do arquivo: " + chave);
  return chave + sufixo;
}

}  // namespace

// ----------------------------------------------------------------------------- rules

AvaliacaoEnvioCTe AvaliarEnvioCTe(const QString& resposta, int tipoEmissao) {
  AvaliacaoEnvioCTe a;
  const LeituraResposta r(resposta);
  if (tipoEmissao == 1 || tipoEmissao == 7 || tipoEmissao == 8) a.recebido = r.daRaiz({"cStat"}) == "103";
  else if (tipoEmissao == 4) a.recebido = umDe(r.daRaiz({"infEvento", "cStat"}), {"124", "125", "135", "136"});
  a.falha = !a.recebido;
  return a;
}

LeituraConsultaCTe LerConsultaCTe(const RespostaXml& resposta, const QString& chave, int tipoEmissao) {
  using R = ResultadoConsultaCTe;
  LeituraConsultaCTe l;
  const LeituraResposta r(resposta);
  l.recibo = r.daRaiz({"nRec"});
  if (r.daRaiz({"cStat"}) == "105" || r.daRaiz({"xMotivo"}) == "Lote em processamento") {
    l.resultado = R::Processando;
    return l;
  }
  const ProtocoloProprio p = ProtocoloDoDocumento(r, "protCTe", "chCTe", chave);
  if (!p) return l;
  l.protocolo = p.nProt;
  l.chave = p.chave;
  if (p.cStat == "302") l.resultado = R::Denegada;
  else if (p.xMotivo == "Autorizado o uso do CT-e" || umDe(p.cStat, {"100", "124", "125", "150"}) ||
           (tipoEmissao == 4 && p.cStat == "151"))
    l.resultado = R::Autorizada;
  else if (p.cStat == "204") {
    l.resultado = R::Duplicidade;
    l.reciboDuplicidade = ReciboDuplicidadeCTe(p.xMotivo);
  }
  return l;
}

QString ReciboDuplicidadeCTe(const QString& motivo) {
  const int p = static_cast<int>(motivo.indexOf("nRec:"));
  if (p < 0) return QString();
  const QString r = motivo.mid(p + 5, 15);
  if (r.size() != 15) return QString();
  for (const QChar ch : r)
    if (ch < '0' || ch > '9') return QString();
  // A 16th digit makes it another number.
  const QString depois = motivo.mid(p + 20, 1);
  if (!depois.isEmpty() && depois[0] >= '0' && depois[0] <= '9') return QString();
  return r;
}

QString ChaveDoCTe(const QString& xml) {
  static const QRegularExpression id(R"re(<infCte\b[^>]*\bId="CTe(\d{44})")re");
  const QRegularExpressionMatch m = id.match(xml);
  if (m.hasMatch()) return m.captured(1);
  const int p = static_cast<int>(xml.indexOf("<protCTe"));
  return ObterChaveAcesso(p < 0 ? xml : xml.mid(p), 3);
}

QString ValorCampoCTe(bool cabecalho, const QString& coluna, const QVariant& valor, db::TipoColuna tipo) {
  if (tipo == db::TipoColuna::Texto) return LimparValor(CorrigirAcentosTexto(valor.toString()));
  if (cabecalho) {
    if ((tipo == db::TipoColuna::Decimal || tipo == db::TipoColuna::Inteiro) && kCabecalho2Casas.contains(coluna))
      return FormatarValorColuna(valor, 2);
    return LimparValor(texto(valor));
  }
  if (tipo == db::TipoColuna::Decimal) {
    if (kDetalhe2Casas.contains(coluna)) return FormatarValorColuna(valor, 2);
    if (QString("XML_nPeso_142").contains(coluna)) return FormatarValorColuna(valor, 3);
    if (QString("XML_qCarga_276").contains(coluna)) return FormatarValorColuna(valor, 4);
  }
  return LimparValor(texto(valor));
}

VersaoCTe VersaoCTePorTexto(const QString& t) {
  const QString v = t.trimmed().toLower();
  if (v == "vm300a") return {fb::cte::vm300a, "3.00a", "VM300"};
  if (v == "vm200") return {fb::cte::vm200, "2.00", "VM200"};
  if (v == "vm104") return {fb::cte::vm104, "1.04", "VM104"};
  // 1.03 has no groups of its own: the 1.04 list serves it.
  if (v == "vm103") return {fb::cte::vm103, "1.03", "VM104"};
  return {fb::cte::vm300, "3.00", "VM300"};
}

void ConfigurarEmailCTe(fb::cte::TqbkCTe& cte, const ParametrosPagina& par, const QString& assunto,
                        const QString& destinatario) {
  const int porta = PortaSmtp(par);
  fb::cte::TqbkEmailSettings& e = cte.EmailSettings();
  e.Autenticacao = par.requerAutenticacao;
  e.Assunto = s(assunto);
  e.Mensagem = s(par.mensagemEmail);
  e.EmailRemetente = s(par.emailRemetente);
  e.EmailDestinatario = s(destinatario.trimmed());
  e.ServidorSmtp = s(par.servidorSmtp);
  e.Porta = porta;
  e.Usuario = s(par.usuarioEmail);
  e.Senha = s(par.senhaEmail);
}

// ----------------------------------------------------------------------------- state

struct TFluxoCTe::Estado {
  db::Resultado cab;         // the header row
  QVariant registro;         // its first column
  QString xml;               // the XML to send: the signed CT-e, its EPEC event, or the stored one
  RespostaXml resposta;      // the last reply
  QString chaveAutorizada;   // the key of the CT-e's own authorising protocol
  QString reciboConsulta;    // the receipt to query
  QString arquivoContingencia;  // the contingency copy's file
};

TFluxoCTe::TFluxoCTe(TFAgente& form) : form_(form), proc_(*form.Processador), log_(logs_familia::CTE_Log) {
  gravarCabecalho = [this](const QString& sql, const QVariantList& p) { form_.Servidor.executar(sql, p); };
}

TFluxoCTe::~TFluxoCTe() = default;

fs::path TFluxoCTe::home() const { return form_.inicio().home; }

void TFluxoCTe::qbkCTe1Log(const std::string& nome, const std::string& id, const std::string& arquivo) {
  proc_.GuardarArquivoLog(nome, arquivo);
  MemoContingencia = q(nome) + "\r\n" + q(id) + "\r\n" + q(arquivo) + "\r\n";
  if (!arquivo.empty()) fb::writeFileAtomic(arquivo + ".TXT", s(MemoContingencia));
}

void TFluxoCTe::mostrar(ContextoComando& c, const QString& t) {
  proc_.MostrarStatus(c, "Processando CTe - Registro:" + c.registroTexto() + t);
}

void TFluxoCTe::tela(const QString& t) { form_.adicionarLinhaTela(dataHoraLog() + t); }

void TFluxoCTe::memo(const QString& titulo, const QString& xml) { proc_.MostrarXml(titulo, xml); }
void TFluxoCTe::memo(const QString& titulo, const RespostaXml& xml) { proc_.MostrarXml(titulo, xml); }

QString TFluxoCTe::tabelaConferida(const QString& tabela) { return proc_.TabelaConferida(tabela); }

void TFluxoCTe::falhaEtapa(ContextoComando& c, const QString& textoTela, const QString& mensagem) {
  proc_.FalhaEtapa(c, log_, textoTela, mensagem);
  ContinuarCTe = false;
}

// ----------------------------------------------------------------------------- the walk

void TFluxoCTe::ProcessarCTe(ContextoComando& c) {
  Estado e;
  ReciboRecuperado = false;
  FalhaEnvio = false;
  statusFinalTratado_ = false;
  proc_.ArquivoXmlDestinatario.clear();
  try {
    executar(c, e);
  } catch (const std::exception&) {
    if (log_.pendente()) log_.descartar();
    // Stopped by a log row the database did not take: the run is not over (below).
    if (proc_.FalhaGravacaoLog.isEmpty() || statusFinalTratado_) throw;
  } catch (...) {
    if (log_.pendente()) log_.descartar();
    throw;
  }
  if (log_.pendente()) log_.descartar();
  // A run that stopped because it could not write its log (a build step, or after the send) has
  // no outcome of the CT-e: the final-status writer keeps it pending and says why.
  if (!proc_.FalhaGravacaoLog.isEmpty() && !statusFinalTratado_) {
    c.Situacao = situacao::Falha;
    GravarStatusFinalCTe(c);
  }
  c.terminar = true;
}

// Step 1: at most one pass. False when the command ends.
bool TFluxoCTe::iniciar(ContextoComando& c, Estado& e) {
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  bool encontrado = false;
  QString status;
  const bool ok = proc_.TentarEtapa(
      c,
      [&] {
        e.cab = db::Resultado();
        e.cab = form_.Servidor.consultar(sql_cte::cabecalho(d), {c.registroValor()});
        encontrado = !e.cab.vazio();
        status = encontrado ? "Iniciando o Processamento de " + QString::number(e.cab.tamanho()) + " NFe"
                            : QString("Não Existe CT-e Pendente para Ser Processada");
        if (!encontrado) return;
        e.registro = e.cab.valor(0, 0);
        c.TipoEmissao = texto(e.cab.valor(0, "XML_tpEmis_15")).toInt();
        c.XmlContingencia = e.cab.indiceColuna("XML_CONTINGENCIA") >= 0 ? e.cab.valor(0, "XML_CONTINGENCIA").toString()
                                                                        : QString();
        c.ContingenciaInformada = false;
        if (!c.XmlContingencia.isEmpty()) {
          c.TipoEmissao = 1;
          c.ContingenciaInformada = true;
        }
      },
      status, " Erro ao Tentar Executar a Query que Traz os Dados da CTE_CABECALHO ", tentativa::IniciarProcessamento,
      false, 5, {});
  return ok && form_.RoboAtivo && encontrado;
}

void TFluxoCTe::executar(ContextoComando& c, Estado& e) {
  ContinuarCTe = true;
  if (!iniciar(c, e)) return;

  // 2. The component for the company, under the retry rule.
  c.Situacao = situacao::Falha;
  proc_.StatusImpressao = situacao::ImpressaoPendente;
  c.StatusEmail = situacao::EmailPendente;
  proc_.MostrarStatus(c, "Selecionando Certificado Digital");
  if (!proc_.TentarEtapa(
          c, [&] { ConfigurarCTe(c, e.cab.valor(0, "EMPRESA"), c.TipoEmissao, texto(e.cab.valor(0, "XML_CNPJ_95"))); },
          "Certificado Digital Selecionado", " Erro na Seleção do Certificado Digital ", tentativa::LerCertificado, true, 5,
          [&] { return ContinuarCTe; }))
    return;
  if (!ContinuarCTe) return;

  // 3. Tables (the header row is the table the build reads).
  if (nulo(e.registro)) return;
  mostrar(c, " Local: Preparando Dados");

  // 4. Resume: a stored receipt is only queried, a stored contingency XML is sent as it is.
  const QString recibo = texto(e.cab.valor(0, "RECIBO")).trimmed();
  if (!recibo.isEmpty()) {
    c.NumeroRecibo = recibo;
    ReciboRecuperado = true;
  }
  if (c.ContingenciaInformada || ReciboRecuperado) {
    e.xml = c.XmlContingencia;
    const QString chave = texto(e.cab.valor(0, "CHAVE_CTE")).trimmed();
    c.ChaveAcesso = ChaveAcesso44(chave) ? chave : ChaveDoCTe(e.xml);
  } else {
    // 5 to 10.
    if (!montarCabecalho(c, e)) return;
    montarGrupos(c, e);
    if (!ContinuarCTe) return;
    if (!gerar(c, e)) return;
    assinar(c, e);
    if (c.TipoEmissao == 4) montarEpec(c, e);
    if ((c.TipoEmissao == 4 || c.TipoEmissao == 5) && !FalhaEnvio) guardarContingencia(c, e);
  }

  // 11.
  if (!ContinuarCTe) return;
  if (c.TipoEmissao == 5) {
    etapaFinal(c, e);
    return;
  }
  if (!ReciboRecuperado) {
    if (!FalhaEnvio) enviar(c, e);
    if (FalhaEnvio && c.TipoEmissao == 4) {
      // An EPEC that was not built, signed or registered leaves no contingency behind.
      c.XmlContingencia.clear();
      if (!e.arquivoContingencia.isEmpty()) {
        std::error_code ec;
        fs::remove(s(e.arquivoContingencia), ec);
      }
    }
    // 13. An EPEC registered has no receipt to query.
    if (FalhaEnvio || c.TipoEmissao == 4) {
      etapaFinal(c, e);
      return;
    }
    QThread::msleep(static_cast<unsigned long>(pausaReciboMs));
  }
  if (!consultarRecibo(c, e)) return;
  etapaFinal(c, e);
}

// Step 5. False when the command ends.
bool TFluxoCTe::montarCabecalho(ContextoComando& c, Estado& e) {
  fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
  fb::cte::TqbkCTeDataSet& ds = *form_.qbkCTeDataSet1;
  mostrar(c, " -> Montagem do XML da CTe");
  proc_.IncluirLog(c, log_, e.registro, "Montagem do XML da Nota Fiscal");
  QString coluna, valor;
  try {
    const auto v = [&](const char* nome) { return texto(e.cab.valor(0, nome)).trimmed(); };
    // The ERP keeps a nine-character code of the layouts before 3.00: its last eight characters.
    const QString cCT = v("XML_cCT_6");
    c.ChaveAcesso = q(cte.CalculaChave(s(v("XML_cUF_5")), s(v("XML_dhEmi_13").left(10)), s(v("XML_CNPJ_95")),
                                       s(v("XML_mod_10")), s(v("XML_serie_11")), s(v("XML_nCT_12")),
                                       s(cCT.size() > 8 ? cCT.right(8) : cCT), s(v("XML_tpEmis_15"))));
    ds.SetIdLote("000000");
    ds.Incluir();
    ds.Campo("Id_3")->SetAsString(s("CTe" + c.ChaveAcesso));
    ds.Campo("cDV_16")->SetAsString(s(UltimoCaractere(c.ChaveAcesso)));
    for (int i = 0; i < e.cab.colunas.size(); ++i) {
      const QString& nome = e.cab.colunas[i];
      const QVariant val = e.cab.valor(0, i);
      // The stored contingency XML is not a layout field.
      if (!nome.startsWith("XML_") || nulo(val) || nome.compare("XML_CONTINGENCIA", Qt::CaseInsensitive) == 0) continue;
      coluna = nome;
      valor = texto(val);
      ds.Campo(s(nome.mid(4)))->SetAsString(s(ValorCampoCTe(true, nome, val, e.cab.tipo(i))));
    }
  } catch (const std::exception& ex) {
    proc_.GravarLogErro(c, log_, erro(ex));
    proc_.PostarLog(log_);
    proc_.LogFalha(c, "Erro durante a geração do XML do CT-e: \"MASTER." + coluna + "\" Conteúdo:" + valor + " " + erro(ex));
    ContinuarCTe = false;
  }
  if (log_.pendente()) log_.descartar();
  return ContinuarCTe;
}

// Step 6: the groups of the version in their order, each with its detail rows.
void TFluxoCTe::montarGrupos(ContextoComando& c, Estado& e) {
  fb::cte::TqbkCTeDataSet& ds = *form_.qbkCTeDataSet1;
  db::Conexao& b = form_.Servidor;
  mostrar(c, " -> Montagem os Grupo do XML da CTe");
  // A failure to read the group list leaves the processor (the dispatcher reports it).
  const db::Resultado grupos = b.consultar(sql_cte::grupos(b.dialeto(), versao_.flagGrupos));
  for (int g = 0; g < grupos.tamanho() && ContinuarCTe; ++g) {
    const QString grupo = grupos.valor(g, "Grupo").toString().trimmed();
    const QString tabela = grupos.valor(g, "TABELA").toString().trimmed();
    proc_.IncluirLog(c, log_, e.registro, "Montagem os Grupo do XML: " + grupo);
    QString coluna, valor;
    try {
      const db::Resultado det = b.consultar(sql_cte::detalhe(b.dialeto(), tabelaConferida(tabela)), {e.registro});
      for (int r = 0; r < det.tamanho(); ++r) {
        ds.IncluirParte(s(grupo));
        for (int i = 0; i < det.colunas.size(); ++i) {
          const QString& nome = det.colunas[i];
          const QVariant val = det.valor(r, i);
          if (!nome.startsWith("XML_") || nulo(val)) continue;
          coluna = nome;
          valor = texto(val);
          ds.Campo(s(nome.mid(4)))->SetAsString(s(ValorCampoCTe(false, nome, val, det.tipo(i))));
        }
        coluna.clear();
        valor.clear();
        ds.SalvarParte(s(grupo));
      }
    } catch (const std::exception& ex) {
      proc_.GravarLogErro(c, log_, erro(ex));
      try {
        proc_.PostarLog(log_);
      } catch (const std::exception&) {
        log_.descartar();
      }
      form_.adicionarLinhaTela("Erro durante a geração do XML do CT-e: \"" + grupo + "." + coluna + "\" Conteúdo=" + valor +
                               " " + erro(ex));
      ContinuarCTe = false;
    }
    if (log_.pendente()) log_.descartar();
  }
}

// Step 7. False when the command ends.
bool TFluxoCTe::gerar(ContextoComando& c, Estado& e) {
  fb::cte::TqbkCTeDataSet& ds = *form_.qbkCTeDataSet1;
  mostrar(c, " -> Salvando XML");
  proc_.IncluirLog(c, log_, e.registro, "Geração do XML do Conhecimento Eletrônico");
  try {
    ds.Salvar();
    std::string xml;
    ds.GerarXML(xml);
    e.xml = q(xml);
    memo("XML da CTE", e.xml);
    tela(" Geração do XML da CTE");
    proc_.GravarLog(c, log_, "XML GERADO", e.xml);
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    falhaEtapa(c, " Erro durante Geração o XML do CT-e", erro(ex));
    return false;
  }
  return true;
}

// Step 8: every type but 4's event is signed as a CT-e (types 4 and 7 included).
void TFluxoCTe::assinar(ContextoComando& c, Estado& e) {
  mostrar(c, " -> Assinando XML");
  proc_.IncluirLog(c, log_, e.registro, "Assinatura do XML do Conhecimento Eletrônico");
  try {
    std::string xml = s(e.xml);
    e.xml = q(form_.qbkCTe1->AssinarCT(xml));
    if (c.TipoEmissao == 4 || c.TipoEmissao == 5) c.XmlContingencia = e.xml;
    memo("XML da CTE - Assinado", e.xml);
    tela(" Assinatura do XML da CTE");
    proc_.GravarLog(c, log_, "XML ASSINADO", e.xml);
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    falhaEtapa(c, " Erro durante Assinatura o XML do CT-e", erro(ex));
  }
}

// Step 9: the EPEC event of the signed CT-e, built and signed.
void TFluxoCTe::montarEpec(ContextoComando& c, Estado& e) {
  if (!ContinuarCTe) return;
  fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
  mostrar(c, " -> Montando XML");
  proc_.IncluirLog(c, log_, e.registro, "Montando do XML da Nota Fiscal");
  QString evento;
  try {
    evento = q(cte.MontarEPEC(s(e.xml), s(texto(e.cab.valor(0, "XML_dhCont_602")).trimmed()),
                              s(texto(e.cab.valor(0, "XML_xJust_603")).trimmed())));
    memo("XML da EPEC - Montado", evento);
    tela(" XML EPEC MONTADO");
    proc_.GravarLog(c, log_, "XML EPEC MONTADO", evento);
  } catch (const std::exception& ex) {
    c.Situacao = situacao::Falha;
    FalhaEnvio = true;
    proc_.GravarLogErro(c, log_, erro(ex));
  }
  proc_.PostarLog(log_);
  if (FalhaEnvio) return;
  mostrar(c, " -> Assinando XML");
  proc_.IncluirLog(c, log_, e.registro, "Assinatura do XML da Nota Fiscal");
  try {
    e.xml = q(cte.AssinarEPEC(s(evento)));
    memo("XML da EPEC - Assinado", e.xml);
    tela(" XML EPEC ASSINADO");
    proc_.GravarLog(c, log_, "XML EPEC ASSINADA", e.xml);
  } catch (const std::exception& ex) {
    c.Situacao = situacao::Falha;
    FalhaEnvio = true;
    proc_.GravarLogErro(c, log_, erro(ex));
  }
  proc_.PostarLog(log_);
}

// Step 10: the signed CT-e kept in the home's XmlDestinatario folder.
void TFluxoCTe::guardarContingencia(ContextoComando& c, Estado& e) {
  if (!ContinuarCTe) return;
  mostrar(c, " -> GUARDA XML Contingencia");
  c.Situacao = situacao::Contingencia;
  memo("XML da Contingencia - Guardado", c.XmlContingencia);
  tela(" XML CONTINGENCIA GUARDADO");
  try {
    const QString nome = c.TipoEmissao == 4 ? arquivoChave(ObterChaveAcesso(e.xml, 3), "-EPEC.XML")
                                            : arquivoChave(ChaveDoCTe(c.XmlContingencia), "-fsda.XML");
    const fs::path pasta = home() / "XmlDestinatario";
    fs::create_directories(pasta);
    const std::optional<fs::path> existente = fb::findInFolderNoCase(pasta, s(nome));
    fb::writeFileAtomic(existente ? *existente : pasta / s(nome), s(c.XmlContingencia));
    e.arquivoContingencia = q((existente ? *existente : pasta / s(nome)).string());
  } catch (const std::exception& ex) {
    c.Situacao = situacao::Falha;
    FalhaEnvio = true;
    form_.adicionarTela(c.registroTexto() + " " + erro(ex));
  }
}

// Step 12.
void TFluxoCTe::enviar(ContextoComando& c, Estado& e) {
  fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
  mostrar(c, " -> Enviado XML para o SEFAZ");
  proc_.IncluirLog(c, log_, e.registro, "Envio do Conhecimento Eletrônico p/ SEFAZ");
  QString motivoFalha;
  try {
    if (c.TipoEmissao == 1 || c.TipoEmissao == 7 || c.TipoEmissao == 8) {
      const QString lote = texto(e.cab.valor(0, "XML_nCT_12")).trimmed().rightJustified(8, '0');
      e.resposta = RespostaXml(cte.EnviarCT(s(lote), s(e.xml)));
    } else if (c.TipoEmissao == 4) {
      e.resposta = RespostaXml(cte.EnviarEPEC(s(e.xml)));
      if (DuplicidadeEventoCTe(e.resposta.texto())) {
        // An EPEC of this key sent before (its answer lost to a stop): the one the authority holds
        // stands for this CT-e when it carries the values of the CT-e built now.
        memo("Retorno do Envio do XML", e.resposta);
        tela(" EPEC recusada como duplicidade: consultando o CT-e " + c.ChaveAcesso);
        const EventoRegistradoCTe ev = ConfirmarEventoCTe(cte, e.resposta.texto(), c.ChaveAcesso, "110113", 1, e.xml);
        if (ev.registrado) e.resposta = RespostaXml(ev.resposta);
        else motivoFalha = ev.motivo;
        tela(ev.registrado ? " EPEC já registrada pela SEFAZ" : " EPEC não confirmada: " + ev.motivo);
      }
    } else {
      throw ERobo("Tipo de emissão " + QString::number(c.TipoEmissao) + " não é enviado ao SEFAZ");
    }
    memo("Retorno do Envio do XML", e.resposta);
    tela(" Envio do XML da CTE para o SEFAZ");
    const AvaliacaoEnvioCTe a = AvaliarEnvioCTe(e.resposta.texto(), c.TipoEmissao);
    // The batch's receipt, the EPEC's key and the refusal's reason are the reply's own fields.
    const LeituraResposta campos(e.resposta);
    if (a.recebido && c.TipoEmissao == 4) {
      proc_.GravarLog(c, log_, "XML ENVIADO EPEC", e.resposta);
      const QString chave = campos.daRaiz({"infEvento", "chCTe"});
      if (ChaveAcesso44(chave)) c.ChaveAcesso = chave;
    } else if (a.recebido) {
      proc_.GravarLog(c, log_, "XML ENVIADO", e.resposta);
      c.NumeroRecibo = campos.daRaiz({"infRec", "nRec"});
    } else {
      FalhaEnvio = true;
      c.Situacao = situacao::Falha;
      const QString motivo = c.TipoEmissao == 4 ? campos.daRaiz({"infEvento", "xMotivo"}) : campos.daRaiz({"xMotivo"});
      proc_.GravarLogErro(c, log_, motivoFalha.isEmpty() ? motivo : motivoFalha);
      log_.linha()["CONTEUDO"] = ValorDeLog(e.resposta);
    }
  } catch (const std::exception& ex) {
    c.Situacao = situacao::Falha;
    tela("Erro: Envio do XML da CTE para o SEFAZ");
    FalhaEnvio = true;
    // A file the component could not write (the lot's log, its reply's, a marker) says nothing of
    // the CT-e, which the authority may hold: it stays pending (GravarStatusFinalCTe).
    proc_.FalhaArquivoDoComponente(ex);
    proc_.GravarLogErro(c, log_, erro(ex));
    c.NumeroRecibo.clear();
  }
  proc_.PostarLog(log_);
}

// Step 14. False when the command ended inside (the fifth reply of a batch still in processing).
bool TFluxoCTe::consultarRecibo(ContextoComando& c, Estado& e) {
  fb::cte::TqbkCTe& cte = *form_.qbkCTe1;
  e.reciboConsulta = c.NumeroRecibo;
  if (ReciboRecuperado) tela(" Consultando  Recibo recuperado: " + c.NumeroRecibo);
  bool outraPassagem = true;
  // The receipt queried is the one a duplicate named: the lot of a send whose answer was lost.
  bool aposDuplicidade = false;
  while (outraPassagem) {
    outraPassagem = false;
    // The bound of five counts over every pass: the status line does not reset it.
    const qint16 n = c.ContadorTentativas;
    mostrar(c, " -> Consultando Recibo no SEFAZ");
    c.ContadorTentativas = n;
    try {
      LeituraConsultaCTe l;
      ResultadoConsultaCTe r;
      for (;;) {
        proc_.IncluirLog(c, log_, e.registro, "Consulta do Recibo do Conhecimento Eletrônico no SEFAZ");
        // What is read of the reply is the CT-e's own protocol, never another's.
        e.resposta = RespostaXml(cte.ConsultarRecibo(s(e.reciboConsulta)));
        e.resposta = RespostaDaChave(e.resposta, "protCTe", "chCTe", c.ChaveAcesso);
        memo("Consulta do Recibo da CTE", e.resposta);
        tela(" Consulta do Recibo da CTE no SEFAZ");
        l = LerConsultaCTe(e.resposta, c.ChaveAcesso, c.TipoEmissao);
        r = l.resultado;
        if (r != ResultadoConsultaCTe::Processando) break;
        proc_.GravarLog(c, log_, "PROCESSANDO NO SEFAZ", e.resposta);
        proc_.PostarLog(log_);
        tela(" PROCESSANDO NO SEFAZ");
        ++c.ContadorTentativas;
        QThread::msleep(static_cast<unsigned long>(pausaReciboMs));
        if (c.ContadorTentativas >= 5) {
          // The receipt stays for a later command.
          GravarStatusFinalCTe(c);
          return false;
        }
        if (!ContinuarCTe) return false;
      }
      switch (r) {
        case ResultadoConsultaCTe::Denegada:
          c.Situacao = situacao::Denegada;
          c.Protocolo = l.protocolo;
          proc_.GravarLog(c, log_, "CT-e AUTORIZADA DENEGADA", e.resposta);
          break;
        case ResultadoConsultaCTe::Autorizada: {
          // That lot may have carried another content than the XML sent now (the row changed
          // after the send whose answer was lost): the row's CT-e is then not the one authorised,
          // and is neither recorded as authorised nor printed nor mailed.
          const QString outroConteudo = aposDuplicidade && !e.xml.isEmpty()
                                            ? ConteudoNaoAutorizado(e.resposta, "chCTe", c.ChaveAcesso, e.xml)
                                            : QString();
          if (!outroConteudo.isEmpty()) {
            c.Situacao = c.ContingenciaInformada ? situacao::RejeitadaComContingencia : situacao::Falha;
            c.NumeroRecibo.clear();
            tela(" " + outroConteudo);
            proc_.GravarLogErro(c, log_, outroConteudo);
            log_.linha()["CONTEUDO"] = ValorDeLog(e.resposta);
            break;
          }
          c.Situacao = c.TipoEmissao == 4 ? situacao::Contingencia : situacao::Autorizada;
          c.Protocolo = l.protocolo;
          if (!l.recibo.isEmpty()) c.NumeroRecibo = l.recibo;
          if (ChaveAcesso44(l.chave)) c.ChaveAcesso = l.chave;
          proc_.GravarLog(c, log_, "CT-e AUTORIZADA", e.resposta);
          e.chaveAutorizada = l.chave;
          break;
        }
        default: {
          c.Situacao = c.ContingenciaInformada ? situacao::RejeitadaComContingencia : situacao::Falha;
          proc_.GravarLog(c, log_, "CT-e INCONSISTENTE", e.resposta);
          const QString recibo = l.reciboDuplicidade;
          if (!recibo.isEmpty()) {
            // The receipt the duplicate names becomes the document's, and is the one queried.
            c.NumeroRecibo = recibo;
            e.reciboConsulta = recibo;
            aposDuplicidade = true;
            ++c.ContadorTentativas;
            outraPassagem = c.ContadorTentativas < 5;
            if (outraPassagem) {
              // The CT-e was taken before (its answer lost): what that receipt says is its outcome,
              // so the duplicate leaves no row calling it inconsistent.
              log_.descartar();
              tela(" CT-e já recebido pelo SEFAZ: consultando o recibo " + recibo);
            }
          } else {
            c.NumeroRecibo.clear();
          }
        }
      }
    } catch (const std::exception& ex) {
      // A reply the component could not log, or a recipient XML it could not write: the CT-e stays
      // pending, to be queried once the file can be written.
      if (proc_.FalhaArquivoDoComponente(ex)) c.Situacao = situacao::Falha;
      if (!log_.pendente()) log_.abrir(e.registro);
      proc_.GravarLogErro(c, log_, erro(ex));
      outraPassagem = false;
    }
    if (log_.pendente()) proc_.PostarLog(log_);
  }
  return true;
}

// Step 15 and the write-back.
void TFluxoCTe::etapaFinal(ContextoComando& c, Estado& e) {
  if (FalhaEnvio) {
    c.Situacao = situacao::Falha;
  } else {
    proc_.ArquivoXmlDestinatario.clear();
    c.ArquivoPDF.clear();
    if (c.Situacao == situacao::Autorizada) {
      mostrar(c, " -> Gravando XML Destinatario no Banco de Dados");
      try {
        proc_.ArquivoXmlDestinatario = arquivoChave(e.chaveAutorizada, "-cte.XML");
        const QString xml = LerXmlCTe(fs::path(form_.qbkCTe1->DiretorioXmlTomadorServico()), proc_.ArquivoXmlDestinatario);
        memo("XML do Destinatário", xml);
        tela(" Obtenção do XML do Destinatário");
        proc_.IncluirLog(c, log_, e.registro, "XML do Destinatário Validado pelo SEFAZ");
        proc_.GravarLog(c, log_, "XML DO DESTINATARIO", xml);
        proc_.PostarLog(log_);
        c.Situacao = situacao::Autorizada;
        const QString chaveXml = ChaveDoCTe(xml);
        if (ChaveAcesso44(chaveXml)) c.ChaveAcesso = chaveXml;
        const ParametrosPagina par = form_.parametros();
        if (par.emitirDacte && ImprimirCTe)
          ImprimirCTe(c, e.cab.valor(0, "IMPRESSORA").toString(), xml, texto(e.cab.valor(0, "XML_nCT_12")), e.registro);
        if (par.enviarEmailCTe && EnviarEmailCTe) EnviarEmailCTe(c, e.cab.valor(0, "XML_email_604").toString(), xml);
      } catch (const std::exception& ex) {
        c.Situacao = situacao::Autorizada;
        if (log_.pendente()) log_.descartar();
        proc_.LogFalha(c, " Erro ao Enviar Bloco Impressao / E-Mail." + erro(ex));
      }
    }
  }
  GravarStatusFinalCTe(c);
}

// ----------------------------------------------------------------------------- write-back

void TFluxoCTe::GravarStatusFinalCTe(ContextoComando& c) {
  statusFinalTratado_ = true;
  // Sent before, the CT-e comes back as a duplicate in the run that can record, and its receipt is
  // queried.
  if (proc_.PendentePorFalhaDeLog(c, "do CT-e", "o CT-e")) return;
  const QString reg = c.registroTexto();
  const ParametrosPagina par = form_.parametros();
  auto linha = [&](const QString& t) { form_.adicionarLinhaTela(dataHoraLog() + "-" + reg + t); };
  // Attempts of their own, spaced, with a new connection after a lost one: the attempt counter of
  // the receipt stage may already stand at 5.
  QString marca;
  const auto gravar = [&] {
    marca = "@P1 ";
    linha(" Iniciando Gravação do Status Final");
    marca = "@P2 ";
    QVariantList valores = {db::inteiroOuNulo(c.Situacao)};
    marca = "@P3 ";
    valores << db::textoOuNulo(proc_.StatusImpressao);
    marca = "@P4 ";
    valores << db::textoOuNulo(c.StatusEmail) << db::textoOuNulo(c.XmlContingencia);
    marca = "@P5 ";
    valores << db::textoOuNulo(c.NumeroRecibo.trimmed());
    marca = "@P6 ";
    valores << db::textoOuNulo(ChaveAcesso44(c.ChaveAcesso) ? c.ChaveAcesso : QString());
    marca = "@P10 ";
    valores << db::textoOuNulo(c.Protocolo);
    bool pdf = false;
    try {
      marca = "@P7 ";
      if (!c.ArquivoPDF.isEmpty()) {
        valores << arquivoPdfBanco(s(c.ArquivoPDF), form_.Servidor.tipo());
        pdf = true;
      }
    } catch (const std::exception& ex) {
      proc_.LogFalha(c, marca + " Falha ao Gravar PDF na Base " + erro(ex));
    }
    valores << c.registroValor();
    marca = "@P9 ";
    gravarCabecalho(sql_cte::statusFinal(pdf), valores);
    if (pdf) linha(" PDF Salvo na Banco Dados ");
    // The file is deleted only once the row holds it.
    marca = "@P8 ";
    if (pdf && !par.guardarPdfPasta) {
      std::error_code ec;
      if (!fs::remove(s(c.ArquivoPDF), ec) && ec)
        proc_.LogFalha(c, marca + " Falha ao Deletar PDF da Pasta " + q(ec.message()));
    }
    try {
      proc_.ChamarSpFinal(c);
      form_.logs().LogSpFinalNFE("Sucesso na execução.", reg);
    } catch (const std::exception& ex) {
      form_.adicionarTela(reg + " Falha ao Executar SP_FINAL_NFE: " + erro(ex));
      try {
        form_.logs().LogSpFinalNFE("Erro durante a execução : " + erro(ex) + " | " + typeid(ex).name(), reg);
      } catch (const std::exception&) {
      }
    }
    linha(" Status Final/PDF Inseridos com Sucesso...");
    proc_.MostrarStatus(c, "Aguardando chamada....");
  };
  const auto falha = [&](const QString& m) { proc_.LogFalha(c, reg + " " + marca + " Falha ao Gravar Status Final " + m); };
  if (proc_.GravarComTentativas(gravar, falha, 5, pausaGravacaoMs)) return;
  // The row keeps its old values: the dispatcher runs the command again (the CT-e is then found
  // as a duplicate, its receipt queried and the row written).
  proc_.ReprocessarComando = 1;
}

// ----------------------------------------------------------------------------- SQL

namespace sql_cte {

QString cabecalho(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("CTE_CABECALHO") + " WHERE REGISTRO_CTE = ? AND STATUS = 2";
}
QString grupos(const db::SqlDialeto& d, const QString& flag) {
  return "SELECT * FROM " + d.semBloqueio("CTE") + " WHERE " + (flag == "VM200" || flag == "VM104" ? flag : "VM300") +
         " = 'S' ORDER BY ORDEM";
}
QString detalhe(const db::SqlDialeto& d, const QString& tabela) {
  return "SELECT * FROM " + d.semBloqueio(tabela) + " WHERE REGISTRO_CTE = ?";
}
QString estadoDaEntidade(const db::SqlDialeto& d) {
  return "SELECT ESTADO FROM " + d.semBloqueio("ENDERECOS") + " WHERE ENTIDADE = ?";
}
QString statusFinal(bool pdf) {
  return QString("UPDATE CTE_CABECALHO SET STATUS = ?, STATUS_IMPRESSAO = ?, STATUS_EMAIL = ?, XML_CONTINGENCIA = ?, "
                 "RECIBO = ?, CHAVE_CTE = ?, PROTOCOLO = ?") +
         (pdf ? ", PDF = ?" : "") + " WHERE REGISTRO_CTE = ?";
}
QStringList todas(const db::SqlDialeto& d) {
  return {cabecalho(d),        grupos(d, "VM300"),         grupos(d, "VM200"), grupos(d, "VM104"),
          detalhe(d, d.identificador("CTE_INFQ")), estadoDaEntidade(d), statusFinal(true)};
}

}  // namespace sql_cte

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TFluxoCTe> InstalarFluxoCTe(TFAgente& form) {
  // The component's events object (EPEC, cancellation, letters) is the real one, made by the
  // component when it is configured.
  fb::cte::InstalarEventosCTe();
  if (!form.qbkCTe1) form.qbkCTe1 = std::make_shared<fb::cte::TqbkCTe>();
  if (!form.qbkCTeDataSet1) form.qbkCTeDataSet1 = std::make_shared<fb::cte::TqbkCTeDataSet>();
  auto fluxo = std::make_shared<TFluxoCTe>(form);
  // Section "CTe", key "PastaPacotesEsquemas" of Configuracao.ini: the official schema packages,
  // by default the folder this build was made with.
  fluxo->pastaPacotesEsquemas = FISCO_SCHEMAS_DIR;
  const fs::path configuracao = form.inicio().home / "Configuracao.ini";
  if (fs::exists(configuracao)) {
    const std::string pasta = fb::IniFile(configuracao).readString("CTe", "PastaPacotesEsquemas");
    if (!pasta.empty()) fluxo->pastaPacotesEsquemas = fb::toPosixPath(pasta);
  }
  TFluxoCTe* f = fluxo.get();
  form.qbkCTe1->OnLog = [f](const std::string& nome, const std::string& id, const std::string& arquivo) {
    try {
      f->qbkCTe1Log(nome, id, arquivo);
    } catch (...) {
    }
  };
  form.Processador->registrarSecao({"PROCESSAR_CTE"}, [fluxo](ContextoComando& c) { fluxo->ProcessarCTe(c); });
  return fluxo;
}

}  // namespace robo

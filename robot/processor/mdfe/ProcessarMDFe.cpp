#include "robot/processor/mdfe/ProcessarMDFe.h"

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeDataSetAdapter.h"
#include "robot/AGENTE_V05.h"
#include "robot/LogsRobo.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/processor/shared/ConteudoAutorizado.h"
#include "robot/processor/shared/Conversoes.h"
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

// A column value as text: numbers in their shortest decimal form.
QString texto(const QVariant& v) { return TextoColuna(v); }

bool chave44(const QString& t) { return ChaveAcesso44(t); }


// The adapter over the document control.
class AdaptadorLattice final : public AdaptadorMDFe {
 public:
  void SetVersao(const std::string& v) override { l_.SetVersao(v); }
  void SetMappingFileName(const std::string& v) override { l_.SetMappingFileName(v); }
  std::string GetMappingFileName() override { return l_.GetMappingFileName(); }
  void SetConfigSection(const std::string& v) override { l_.SetConfigSection(v); }
  void SetDiretorioLogErro(const std::string& v) override { l_.SetDiretorioLogErro(v); }
  void CreateDatasets() override { l_.CreateDatasets(); }
  void EmptyDatasets() override { l_.EmptyDatasets(); }
  void SetIdLote(const std::string& v) override { l_.SetIdLote(v); }
  void Include() override { l_.Include(); }
  bool FieldExists(const std::string& campo) override { return l_.FieldExists(campo) != 0; }
  void SetFieldValue(const std::string& campo, const std::string& valor) override { l_.SetFieldValue(campo, valor); }
  void IncludePart(const std::string& grupo) override { l_.IncludePart(grupo); }
  void PostPart(const std::string& grupo) override { l_.PostPart(grupo); }
  void Post() override { l_.Post(); }
  std::string GetXML() override {
    std::string x;
    l_.GetXML(x);
    return x;
  }

 private:
  fb::mdfe::TqbkMDFeLattice l_;
};

}  // namespace

std::unique_ptr<AdaptadorMDFe> CriarAdaptadorLattice() { return std::make_unique<AdaptadorLattice>(); }

// ----------------------------------------------------------------------------- value rule

QString ValorCampoMDFe(OrigemCampoMDFe origem, const QString& coluna, const QVariant& valor, db::TipoColuna tipo) {
  if (tipo == db::TipoColuna::Texto) {
    // A UTF-8 text that went through a Windows-1252 field keeps its two-byte forms: mended on
    // the text's Windows-1252 bytes.
    return LimparValor(CorrigirAcentosTexto(valor.toString()));
  }
  // "Contained in": the column's name found inside the list's text.
  if (origem == OrigemCampoMDFe::Cabecalho) {
    if (QString("XML_qCarga_75").contains(coluna)) return FormatarValorColuna(valor, 4);
    if (QString("XML_vCarga_73").contains(coluna)) return FormatarValorColuna(valor, 2);
  }
  if (origem == OrigemCampoMDFe::Grupo && tipo == db::TipoColuna::Decimal &&
      QString("XML_qtdRat_91,XML_qtdRat_115,XML_qtdRat_92,XML_qtdRat_116").contains(coluna))
    return FormatarValorColuna(valor, 2);
  return LimparValor(texto(valor));
}

// ----------------------------------------------------------------------------- state

struct TFluxoMDFe::Estado {
  db::Resultado edoc;        // the MANAGER_EDOCS row
  db::Resultado cab;         // the header row
  QVariant registro;         // the MANAGER_EDOCS row's first column
  QString xml;               // the XML to send: the signed manifest or the stored one
  RespostaXml resposta;      // the last reply, as the component gave it
  QString chaveAutorizada;   // the key of the manifest's own authorising protocol
  bool semResposta = false;  // the send itself failed (no answer)
};

TFluxoMDFe::TFluxoMDFe(TFAgente& form)
    : form_(form), proc_(*form.Processador), log_(logs_familia::MANAGER_Log) {
  gravarEdoc = [this](const QString& sql, const QVariantList& p) { form_.Servidor.executar(sql, p); };
}

TFluxoMDFe::~TFluxoMDFe() = default;

fs::path TFluxoMDFe::home() const { return form_.inicio().home; }

void TFluxoMDFe::qbkMDFe1Log(const std::string& tipo, const std::string& id, const std::string& arquivo) {
  (void)id;
  proc_.GuardarArquivoLog(tipo, arquivo);
}

void TFluxoMDFe::mostrar(ContextoComando& c, const QString& texto) {
  proc_.MostrarStatus(c, "Processando MDFe - Registro:" + c.registroTexto() + texto);
}

void TFluxoMDFe::tela(const QString& texto) { form_.adicionarLinhaTela(dataHoraLog() + texto); }

void TFluxoMDFe::memo(const QString& titulo, const QString& xml) { proc_.MostrarXml(titulo, xml); }
void TFluxoMDFe::memo(const QString& titulo, const RespostaXml& xml) { proc_.MostrarXml(titulo, xml); }

QString TFluxoMDFe::tabelaConferida(const QString& tabela) { return proc_.TabelaConferida(tabela); }

QString TFluxoMDFe::colunaConferida(const QString& tabela, const QString& coluna) {
  if (coluna.isEmpty() || !form_.Servidor.colunaExiste(tabela, coluna))
    throw ERobo("Coluna " + coluna + " não encontrada na tabela " + tabela);
  return form_.Servidor.dialeto().identificador(coluna);
}

// A build step's failure: the log row marked and stored, a screen line, the command ends.
void TFluxoMDFe::falhaEtapa(ContextoComando& c, const QString& textoTela, const QString& mensagem) {
  proc_.FalhaEtapa(c, log_, textoTela, mensagem);
  ContinuarMDFe = false;
}

// ----------------------------------------------------------------------------- the walk

void TFluxoMDFe::ProcessarMDFe(ContextoComando& c) {
  Estado e;
  ReciboRecuperado = false;
  FalhaEnvio = false;
  SituacaoContingencia = situacao::Contingencia;
  statusFinalTratado_ = false;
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
  // no outcome of the manifest: the final-status writer keeps it pending and says why.
  if (!proc_.FalhaGravacaoLog.isEmpty() && !statusFinalTratado_) {
    c.Situacao = situacao::Falha;
    GravarStatusFinalMDFe(c);
  }
  // The remaining verb tests match nothing.
  c.terminar = true;
}

// Step 1. False when the command ends.
bool TFluxoMDFe::iniciar(ContextoComando& c, Estado& e) {
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  bool encontrado = false;
  QString status;
  const bool ok = proc_.TentarEtapa(
      c,
      [&] {
        encontrado = false;
        e.edoc = form_.Servidor.consultar(sql_mdfe::documento(d), {c.registroValor()});
        encontrado = !e.edoc.vazio();
        status = encontrado ? "Iniciando o Processamento Registro: " + texto(e.edoc.valor(0, "REGISTRO_eDOC")) + " MDF-e"
                            : QString("Não Existe MDF-e Pendente para Ser Processada");
        // The status shown inside the step does not reset the count of its failures.
        const qint16 n = c.ContadorTentativas;
        proc_.MostrarStatus(c, status);
        c.ContadorTentativas = n;
        if (!encontrado) return;
        e.registro = e.edoc.valor(0, 0);
        e.cab = form_.Servidor.consultar(sql_mdfe::cabecalho(d), {c.registroValor()});
        if (!e.cab.vazio()) {
          c.TipoEmissao = texto(e.cab.valor(0, "XML_tpEmis_15")).toInt();
          c.XmlContingencia = e.edoc.valor(0, "XML_CONTINGENCIA").toString();
          c.ContingenciaInformada = false;
          if (!c.XmlContingencia.isEmpty()) {
            c.TipoEmissao = 1;
            c.ContingenciaInformada = true;
          }
        }
      },
      // The status of the step, as the step set it.
      status, " Erro ao Tentar Executar a Query que Traz os Dados da MDFE_Cabecalho ", tentativa::IniciarProcessamento, true, 5, [&] { return ContinuarMDFe && encontrado; });
  return ok && ContinuarMDFe && encontrado;
}

void TFluxoMDFe::executar(ContextoComando& c, Estado& e) {
  ContinuarMDFe = true;
  if (!iniciar(c, e)) return;

  // 2. The component for the company, under the retry rule.
  c.Situacao = situacao::Falha;
  proc_.StatusImpressao = situacao::ImpressaoPendente;
  c.StatusEmail = situacao::EmailPendente;
  SituacaoContingencia = situacao::Contingencia;
  proc_.MostrarStatus(c, "Selecionando Certificado Digital");
  const QString cnpj = e.cab.vazio() ? QString() : texto(e.cab.valor(0, "XML_CNPJ_26"));
  if (!proc_.TentarEtapa(
          c, [&] { ConfigurarMDFe(c, e.edoc.valor(0, "EMPRESA"), c.TipoEmissao, cnpj); }, "Certificado Digital Selecionado",
          " Erro na Seleção do Certificado Digital ", tentativa::LerCertificado, true, 5, [&] { return ContinuarMDFe; }))
    return;
  if (!ContinuarMDFe) return;

  // 3. Tables.
  if (nulo(e.registro)) return;
  mostrar(c, " Local: Preparando Dados");
  if (e.cab.vazio()) {
    proc_.IncluirLog(c, log_, e.registro, "Abertura das Tabelas");
    proc_.GravarLogErro(c, log_, "MDFE_CABECALHO sem registro para o documento");
    proc_.PostarLog(log_);
    proc_.LogFalha(c, c.registroTexto() + " Erro ao abrir as tabelas: MDFE_CABECALHO sem registro para o documento");
    proc_.LogTentativa(c, tentativa::AbrirTabelas);
    return;
  }

  // 4. Resume: a stored receipt is only queried, a stored contingency XML is sent as it is; so is
  // the receipt of a send this process could not record, and the receipt of a send the log holds
  // unsettled (a run stopped or killed between the send and its outcome: the authority has the
  // lot, and a second one would only be refused as a duplicate).
  QString recibo = texto(e.edoc.valor(0, "RECIBO")).trimmed();
  QString chaveNaoGravada;
  if (const auto g = enviosNaoGravados_.find(c.registro); g != enviosNaoGravados_.end()) {
    if (recibo.isEmpty()) {
      recibo = g->second.recibo;
      chaveNaoGravada = g->second.chave;
    }
    enviosNaoGravados_.erase(g);
  }
  if (recibo.isEmpty()) {
    const EnvioNaoGravado anterior = envioSemDesfecho(e);
    if (!anterior.recibo.isEmpty()) {
      recibo = anterior.recibo;
      chaveNaoGravada = anterior.chave;
      const QString t = " Lote do registro " + c.registroTexto() + " já enviado (recibo " + recibo +
                        "): consulta do recibo em vez de novo envio";
      proc_.MostrarStatus(c, t.trimmed());
      tela(t);
    }
  }
  if (!recibo.isEmpty()) {
    ReciboRecuperado = true;
    c.NumeroRecibo = recibo;
  }
  if (c.ContingenciaInformada || ReciboRecuperado) {
    e.xml = c.XmlContingencia;
    // A resumed manifest keeps its key (the row's, else the stored XML's) whatever its outcome.
    const QString chave = texto(e.edoc.valor(0, "CHAVE")).trimmed();
    c.ChaveAcesso = chave44(chave)            ? chave
                    : chave44(chaveNaoGravada) ? chaveNaoGravada
                                               : ExtrairEntre(e.xml, "Id=\"MDF", "\"><ide");
  } else {
    // 5 to 8.
    if (!montarCabecalho(c, e)) return;
    montarGrupos(c, e);
    if (!ContinuarMDFe) return;
    if (!gerarEAssinar(c, e)) return;
  }

  // 9. Only type 1 is sent; type 2 keeps its signed manifest for a later command.
  if (c.TipoEmissao != 1) {
    if (c.TipoEmissao == 2 && !e.xml.isEmpty()) {
      c.XmlContingencia = e.xml;
      c.Situacao = situacao::Contingencia;
      tela(" XML CONTINGENCIA GUARDADO");
    }
    etapaFinal(c, e);
    return;
  }
  if (!ReciboRecuperado) {
    enviar(c, e);
    // 11.
    if (!FalhaEnvio) QThread::msleep(static_cast<unsigned long>(pausaReciboMs));
  }
  if (!FalhaEnvio && !consultarRecibo(c, e)) return;
  etapaFinal(c, e);
}

// Step 5. False when the command ends.
bool TFluxoMDFe::montarCabecalho(ContextoComando& c, Estado& e) {
  AdaptadorMDFe& a = *qbkMdfeLattice1;
  mostrar(c, " -> Montagem do XML da MDFe");
  proc_.IncluirLog(c, log_, e.registro, "Montagem do XML da Nota Fiscal");
  QString coluna, valor;
  try {
    form_.LogDebug("MDF-e: DigitoVerificador");
    form_.LogDebug("MDF-e: MappingFileName:" + q(a.GetMappingFileName()));
    form_.LogDebug("MDF-e: CreateDatasets");
    a.CreateDatasets();
    form_.LogDebug("MDF-e: EmptyDatasets");
    a.EmptyDatasets();
    form_.LogDebug("MDF-e: IdLote");
    a.SetIdLote(s(texto(e.cab.valor(0, "REGISTRO_eDOC"))));
    form_.LogDebug("MDF-e: Include");
    a.Include();
    form_.LogDebug("MDF-e: Inicia leitura dos campos MDFE_Cabecalho");
    for (int i = 0; i < e.cab.colunas.size(); ++i) {
      const QString& nome = e.cab.colunas[i];
      const QVariant v = e.cab.valor(0, i);
      if (!nome.startsWith("XML_") || nulo(v)) continue;
      coluna = nome;
      valor = texto(v);
      form_.LogDebug("MDF-e: FieldExists: " + nome);
      const std::string campo = s(nome.mid(4));
      if (a.FieldExists(campo)) a.SetFieldValue(campo, s(ValorCampoMDFe(OrigemCampoMDFe::Cabecalho, nome, v, e.cab.tipo(i))));
    }
  } catch (const std::exception& ex) {
    proc_.GravarLogErro(c, log_, erro(ex));
    proc_.PostarLog(log_);
    proc_.LogFalha(c, "Erro durante a geração do XML do MDF-e: \"MASTER." + coluna + "\" Conteúdo:" + valor + " " + erro(ex));
    ContinuarMDFe = false;
  }
  if (log_.pendente()) log_.descartar();
  return ContinuarMDFe;
}

// Step 6: the top-level groups in their order, each row with its child groups.
void TFluxoMDFe::montarGrupos(ContextoComando& c, Estado& e) {
  AdaptadorMDFe& a = *qbkMdfeLattice1;
  db::Conexao& b = form_.Servidor;
  proc_.MostrarStatus(c, "Processando MDFe - Registro:" + texto(e.cab.valor(0, 0)) + " -> Montagem os Grupo do XML da MDFe");
  auto linhaErro = [&](const QString& grupo, const QString& coluna, const QString& valor, const QString& mensagem) {
    form_.adicionarLinhaTela("Erro durante a geração do XML do MDF-e: \"" + grupo + "." + LimparValor(coluna) +
                             "\" Conteúdo=" + valor + " " + mensagem);
  };
  db::Resultado grupos;
  try {
    grupos = b.consultar(sql_mdfe::grupos(b.dialeto()));
  } catch (const std::exception& ex) {
    proc_.IncluirLog(c, log_, e.registro, "Montagem os Grupo do XML");
    falhaEtapa(c, " Erro durante a Montagem dos Grupos do XML do MDF-e", erro(ex));
    return;
  }
  for (int g = 0; g < grupos.tamanho() && ContinuarMDFe; ++g) {
    const QString grupo = grupos.valor(g, "GRUPO").toString();
    const QString tabela = grupos.valor(g, "TABELA").toString().trimmed();
    const bool temFilhos = grupos.valor(g, "FILHO").toString().trimmed().compare("S", Qt::CaseInsensitive) == 0;
    proc_.IncluirLog(c, log_, e.registro, "Montagem os Grupo do XML: " + grupo);
    db::Resultado det;
    try {
      det = b.consultar(sql_mdfe::detalhe(b.dialeto(), tabelaConferida(tabela)), {e.registro});
    } catch (const std::exception& ex) {
      // A group that cannot be read fails the build as a failing query does.
      linhaErro(grupo, QString(), QString(), erro(ex));
      falhaEtapa(c, " Erro durante a Montagem do Grupo " + grupo + " do XML do MDF-e", erro(ex));
      return;
    }
    for (int r = 0; r < det.tamanho(); ++r) {
      QString coluna;
      try {
        a.IncludePart(s(grupo));
        for (int i = 0; i < det.colunas.size(); ++i) {
          const QString& nome = det.colunas[i];
          const QVariant v = det.valor(r, i);
          if (!nome.startsWith("XML_") || nulo(v)) continue;
          coluna = nome;
          try {
            const std::string campo = s(nome.mid(4));
            if (a.FieldExists(campo)) a.SetFieldValue(campo, s(ValorCampoMDFe(OrigemCampoMDFe::Grupo, nome, v, det.tipo(i))));
          } catch (const std::exception& ex) {
            proc_.GravarLogErro(c, log_, erro(ex));
            try {
              proc_.PostarLog(log_);
            } catch (const std::exception&) {
              log_.descartar();
            }
            linhaErro(grupo, nome, texto(v), erro(ex));
            ContinuarMDFe = false;
            break;
          }
        }
        coluna.clear();
        if (temFilhos) montarFilhos(c, e, grupo, det, r);
      } catch (const std::exception& ex) {
        linhaErro(grupo, coluna, coluna.isEmpty() ? QString() : texto(det.valor(r, coluna)), erro(ex));
        if (log_.pendente()) {
          proc_.GravarLogErro(c, log_, erro(ex));
          try {
            proc_.PostarLog(log_);
          } catch (const std::exception&) {
            log_.descartar();
          }
        }
        ContinuarMDFe = false;
        try {
          a.PostPart(s(grupo));
        } catch (const std::exception&) {
        }
        break;
      }
      if (!ContinuarMDFe) break;
      a.PostPart(s(grupo));
    }
    if (log_.pendente()) log_.descartar();
  }
}

// The child groups of one parent row: each child table's rows whose link column holds the
// parent's value of the column FK_PAI names. Deeper levels are not walked.
void TFluxoMDFe::montarFilhos(ContextoComando& c, Estado& e, const QString& grupoPai, const db::Resultado& pai,
                              int linhaPai) {
  (void)c;
  AdaptadorMDFe& a = *qbkMdfeLattice1;
  db::Conexao& b = form_.Servidor;
  const db::Resultado filhos = b.consultar(sql_mdfe::gruposFilhos(b.dialeto()), {grupoPai});
  for (int f = 0; f < filhos.tamanho(); ++f) {
    const QString grupo = filhos.valor(f, "GRUPO").toString();
    const QString tabela = filhos.valor(f, "TABELA").toString().trimmed();
    const QString fk = filhos.valor(f, "FK_PAI").toString().trimmed();
    if (fk.isEmpty()) {
      // Without a link the group's rows belong to no parent row; FK_PAI null puts it in the
      // top-level walk.
      tela(" Grupo " + grupo + " sem FK_PAI: ignorado na montagem dos grupos filhos de " + grupoPai);
      continue;
    }
    const QString ligacao = fk.mid(4, 100).trimmed();
    const QString identTabela = tabelaConferida(tabela);
    const QString identColuna = colunaConferida(tabela, ligacao);
    const QVariant valorPai = pai.valor(linhaPai, fk);
    const db::Resultado det = b.consultar(sql_mdfe::detalheFilho(b.dialeto(), identTabela, identColuna), {e.registro, valorPai});
    for (int r = 0; r < det.tamanho(); ++r) {
      a.IncludePart(s(grupo));
      for (int i = 0; i < det.colunas.size(); ++i) {
        const QString& nome = det.colunas[i];
        const QVariant v = det.valor(r, i);
        if (!nome.startsWith("XML_") || nulo(v)) continue;
        try {
          const std::string campo = s(nome.mid(4));
          if (a.FieldExists(campo))
            a.SetFieldValue(campo, s(ValorCampoMDFe(OrigemCampoMDFe::GrupoFilho, nome, v, det.tipo(i))));
        } catch (const std::exception& ex) {
          // The rest of the row's columns are skipped; the build goes on.
          form_.adicionarLinhaTela("Erro durante a geração do XML do MDF-e: \"" + grupo + "." + LimparValor(nome) +
                                   "\" Conteúdo=" + texto(v) + " " + erro(ex));
          break;
        }
      }
      a.PostPart(s(grupo));
    }
  }
}

// Steps 7 and 8. False when the command ends.
bool TFluxoMDFe::gerarEAssinar(ContextoComando& c, Estado& e) {
  AdaptadorMDFe& a = *qbkMdfeLattice1;
  mostrar(c, " -> Salvando XML");
  proc_.IncluirLog(c, log_, e.registro, "Geração do XML do Manifesto Documento Fiscal Eletrônico");
  try {
    a.Post();
    e.xml = q(a.GetXML());
    memo("XML da MDF-e", e.xml);
    tela(" Geração do XML da MDF-e");
    proc_.GravarLog(c, log_, "XML GERADO", e.xml);
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    falhaEtapa(c, " Erro durante Geração o XML do MDF-e", erro(ex));
    return false;
  }
  proc_.MostrarStatus(c, "Processando MDF-e - Registro:" + texto(e.registro) + " -> Assinando XML");
  proc_.IncluirLog(c, log_, e.registro, "Assinatura do XML do Manifesto Documento Fiscal Eletrônico");
  try {
    QString assinado;
    if (c.TipoEmissao == 1 || c.TipoEmissao == 2) assinado = q(qbkMDFe1->AssinarMDFe(s(e.xml)));
    e.xml = assinado;
    c.ChaveAcesso = ExtrairEntre(assinado, "Id=\"MDF", "\"><ide");
    proc_.GravarLog(c, log_, "XML ASSINADO", assinado);
    proc_.PostarLog(log_);
  } catch (const std::exception& ex) {
    falhaEtapa(c, " Erro durante Assinatura o XML do MDF-e", erro(ex));
    return false;
  }
  return ContinuarMDFe;
}

// Step 10.
void TFluxoMDFe::enviar(ContextoComando& c, Estado& e) {
  mostrar(c, " -> Enviado XML para o SEFAZ");
  proc_.IncluirLog(c, log_, e.registro, "Envio do Manifesto Documento Fiscal Eletrônico p/ SEFAZ");
  try {
    const QString lote = texto(e.cab.valor(0, "XML_cMDF_11")).rightJustified(8, '0');
    e.resposta = RespostaXml(qbkMDFe1->EnviarMDFe(s(lote), s(e.xml)));
    memo("Retorno do Envio do XML", e.resposta);
    tela(" Envio do XML da NDF-e para o SEFAZ");
    // The lot's own status, receipt and reason.
    const LeituraResposta campos(e.resposta);
    if (campos.daRaiz({"cStat"}) == "103") {
      proc_.GravarLog(c, log_, "XML ENVIADO", e.resposta);
      c.NumeroRecibo = campos.daRaiz({"infRec", "nRec"});
    } else {
      FalhaEnvio = true;
      c.Situacao = situacao::Falha;
      proc_.GravarLogErro(c, log_, campos.daRaiz({"xMotivo"}));
      log_.linha()["CONTEUDO"] = ValorDeLog(e.resposta);
    }
  } catch (const std::exception& ex) {
    c.Situacao = situacao::Falha;
    tela("Erro: Envio do XML da MDF-e para o SEFAZ");
    FalhaEnvio = true;
    // A file the component could not write (the lot's log, its reply's, a marker) says nothing of
    // the manifest, which the authority may hold: it stays pending (GravarStatusFinalMDFe).
    proc_.FalhaArquivoDoComponente(ex);
    e.semResposta = true;
    proc_.GravarLogErro(c, log_, erro(ex));
    c.NumeroRecibo.clear();
  }
  proc_.PostarLog(log_);
}

// The manifest's last send when nothing settled it after (its log ends with the send, or with an
// answer that the lot is still being processed): that lot's receipt and the key of the manifest
// signed for it. Nothing when the log ends otherwise (a build, an outcome, an error), or when the
// send's answer names no receipt.
TFluxoMDFe::EnvioNaoGravado TFluxoMDFe::envioSemDesfecho(const Estado& e) {
  db::Conexao& b = form_.Servidor;
  const db::Resultado r = b.consultar(sql_mdfe::enviosEDesfechos(b.dialeto()), {e.registro});
  const auto status = [&](int i) { return r.valor(i, "STATUS").toString().trimmed(); };
  if (r.vazio() || (status(r.tamanho() - 1) != "XML ENVIADO" && status(r.tamanho() - 1) != "PROCESSANDO NO SEFAZ"))
    return {};
  const auto conteudo = [&](int i) {
    const db::Resultado c = b.consultar(sql_mdfe::conteudoLog(b.dialeto()), {r.valor(i, "REGISTRO_LOG")});
    return c.vazio() ? QString() : texto(c.valor(0, 0));
  };
  int envio = r.tamanho() - 1;
  while (envio >= 0 && status(envio) != "XML ENVIADO") --envio;
  if (envio < 0) return {};
  EnvioNaoGravado anterior;
  const QString recibo = LeituraResposta(conteudo(envio)).daRaiz({"infRec", "nRec"});
  if (recibo.size() != 15) return {};
  anterior.recibo = recibo;
  for (int i = envio - 1; i >= 0; --i)
    if (status(i) == "XML ASSINADO") {
      anterior.chave = ExtrairEntre(conteudo(i), "Id=\"MDF", "\"><ide");
      break;
    }
  return anterior;
}

// Step 12. False when the command ended inside (the fifth reply of a batch still in processing).
bool TFluxoMDFe::consultarRecibo(ContextoComando& c, Estado& e) {
  QString recibo = c.NumeroRecibo;
  if (ReciboRecuperado) {
    recibo = c.NumeroRecibo;
    tela(" Consultando  Recibo recuperado: " + recibo);
  }
  mostrar(c, " -> Consultando Recibo no SEFAZ");
  try {
    do {
      proc_.IncluirLog(c, log_, e.registro, "Consulta do Recibo do Manifesto Documentos Fiscal Eletrônico no SEFAZ");
      // What is read of the reply is the manifest's own protocol, never another's.
      e.resposta = RespostaDaChave(RespostaXml(qbkMDFe1->ConsultarReciboMDFe(s(recibo))), "protMDFe", "chMDFe",
                                   c.ChaveAcesso);
      memo("Consulta do Recibo da MDFe", e.resposta);
      tela(" Consulta do Recibo da MDFe no SEFAZ");
      // The lot's own status says whether it is still in processing.
      if (LeituraResposta(e.resposta).daRaiz({"cStat"}) != "105") break;
      proc_.GravarLog(c, log_, "PROCESSANDO NO SEFAZ", e.resposta);
      proc_.PostarLog(log_);
      tela(" PROCESSANDO NO SEFAZ");
      ++c.ContadorTentativas;
      QThread::msleep(static_cast<unsigned long>(pausaReciboMs));
      if (c.ContadorTentativas >= 5) {
        GravarStatusFinalMDFe(c);
        return false;
      }
    } while (ContinuarMDFe);
    if (!ContinuarMDFe) return false;
    // What decides is the manifest's own protocol (the protMDFe of its key).
    QString falhaDuplicidade;
    if (ProtocoloDoDocumento(LeituraResposta(e.resposta), "protMDFe", "chMDFe", c.ChaveAcesso).cStat == "204" &&
        chave44(c.ChaveAcesso))
      falhaDuplicidade = seguirDuplicidade(c, e);
    const LeituraResposta campos(e.resposta);
    const ProtocoloProprio p = ProtocoloDoDocumento(campos, "protMDFe", "chMDFe", c.ChaveAcesso);
    if (!falhaDuplicidade.isEmpty()) {
      c.Situacao = c.ContingenciaInformada ? situacao::RejeitadaComContingencia : situacao::Falha;
      proc_.GravarLogErro(c, log_, falhaDuplicidade);
      log_.linha()["CONTEUDO"] = ValorDeLog(e.resposta);
      c.NumeroRecibo.clear();
    } else if (p.cStat == "124" || p.cStat == "100") {
      c.Situacao = situacao::Autorizada;
      c.Protocolo = p.nProt;
      // The answer by key names no receipt: the one queried stays.
      if (const QString r = campos.daRaiz({"nRec"}); !r.isEmpty()) c.NumeroRecibo = r;
      c.ChaveAcesso = p.chave;
      proc_.GravarLog(c, log_, "MDF-e AUTORIZADA", e.resposta);
      e.chaveAutorizada = p.chave;
    } else {
      c.Situacao = c.ContingenciaInformada ? situacao::RejeitadaComContingencia : situacao::Falha;
      proc_.GravarLog(c, log_, "MDF-e INCONSISTENTE", e.resposta);
      c.NumeroRecibo.clear();
    }
  } catch (const std::exception& ex) {
    // A reply the component could not log, or a recipient XML it could not write: the manifest
    // stays pending, to be queried once the file can be written.
    if (proc_.FalhaArquivoDoComponente(ex)) c.Situacao = situacao::Falha;
    if (!log_.pendente()) log_.abrir(e.registro);
    proc_.GravarLogErro(c, log_, erro(ex));
  }
  if (log_.pendente()) proc_.PostarLog(log_);
  return true;
}

// A manifest refused as a duplicate was sent before (by a run that stopped before recording the
// outcome, or by the ERP's earlier command): what the authority holds under its key is what was
// issued. Its authorisation found (its own protocol, status 100) for the XML sent now, the reply
// becomes that answer and the manifest ends authorised as after its receipt; otherwise the text
// naming both answers. An authorisation of another content than the XML sent now (the row changed
// after a send whose answer was lost) is not the row's manifest.
QString TFluxoMDFe::seguirDuplicidade(ContextoComando& c, Estado& e) {
  const QString duplicidade = ProtocoloDoDocumento(LeituraResposta(e.resposta), "protMDFe", "chMDFe", c.ChaveAcesso).xMotivo;
  tela(" MDF-e em duplicidade: consulta pela chave " + c.ChaveAcesso);
  RespostaXml consulta;
  try {
    consulta =
        RespostaDaChave(RespostaXml(qbkMDFe1->ConsultarMDFe(s(c.ChaveAcesso))), "protMDFe", "chMDFe", c.ChaveAcesso);
  } catch (const std::exception& ex) {
    return duplicidade + " | Consulta do MDF-e pela chave: " + erro(ex);
  }
  memo("Consulta do MDF-e pela Chave", consulta);
  e.resposta = consulta;
  if (ProtocoloDoDocumento(LeituraResposta(consulta), "protMDFe", "chMDFe", c.ChaveAcesso).cStat == "100") {
    const QString outroConteudo =
        e.xml.isEmpty() ? QString() : ConteudoNaoAutorizado(consulta, "chMDFe", c.ChaveAcesso, e.xml);
    if (outroConteudo.isEmpty()) return QString();
    tela(" " + outroConteudo);
    return duplicidade + " | " + outroConteudo;
  }
  return duplicidade + " | " + MotivoConsultaMDFe(consulta.texto());
}

QString MotivoConsultaMDFe(const QString& resposta) {
  const QString situacao = StatusEMotivo(LeituraResposta(resposta));
  return "Consulta do MDF-e pela chave: " + (situacao.isEmpty() ? QString("sem resposta") : situacao);
}

// Steps 13 and 14.
void TFluxoMDFe::etapaFinal(ContextoComando& c, Estado& e) {
  if (FalhaEnvio) {
    // A stored manifest that got no answer stays in contingency for a later command; rejected,
    // it ends "16".
    if (c.ContingenciaInformada)
      c.Situacao = e.semResposta ? situacao::Contingencia : situacao::RejeitadaComContingencia;
    else
      c.Situacao = situacao::Falha;
  } else {
    proc_.ArquivoXmlDestinatario.clear();
    c.ArquivoPDF.clear();
    if (c.Situacao == situacao::Autorizada) {
      proc_.MostrarStatus(c, "Processando MDF-e - Registro:" + texto(e.registro) +
                                 " -> Gravando XML Destinatario no Banco de Dados");
      try {
        const QString chave = e.chaveAutorizada;
        // Only a real key names a file.
        const QString xml = chave44(chave) ? LerXmlDestinatario(home(), chave + "-mdfe.XML") : QString();
        if (chave44(chave)) proc_.ArquivoXmlDestinatario = chave + "-mdfe.XML";
        memo("XML do Destinatário", xml);
        tela(" Obtenção do XML do Destinatário");
        proc_.IncluirLog(c, log_, e.registro, "XML do Destinatário Validado pelo SEFAZ");
        proc_.GravarLog(c, log_, "XML DO DESTINATARIO", xml);
        proc_.PostarLog(log_);
        e.resposta = RespostaXml(xml);
        c.Situacao = situacao::Autorizada;
        const ParametrosPagina par = form_.parametros();
        if (par.emitirDamdfe && ImprimirMDFe)
          ImprimirMDFe(c, e.edoc.valor(0, "IMPRESSORA").toString(), xml, texto(e.cab.valor(0, "XML_nMDF_10")), e.registro);
        if (par.enviarEmailMDFe && EnviarEmailMDFe)
          EnviarEmailMDFe(c, e.cab.valor(0, "XML_email_40").toString(), c.ChaveAcesso);
      } catch (const std::exception& ex) {
        c.Situacao = situacao::Autorizada;
        if (log_.pendente()) log_.descartar();
        proc_.LogFalha(c, " Erro ao Enviar Bloco Impressao / E-Mail." + erro(ex));
      }
    }
  }
  GravarStatusFinalMDFe(c);
}

// ----------------------------------------------------------------------------- write-back

void TFluxoMDFe::GravarStatusFinalMDFe(ContextoComando& c) {
  statusFinalTratado_ = true;
  if (proc_.PendentePorFalhaDeLog(c, "do MDF-e", "o MDF-e")) {
    // The next run queries this receipt rather than sending a second lot (which would come back a
    // duplicate, then be found by its key).
    if (c.NumeroRecibo.trimmed().size() == 15) enviosNaoGravados_[c.registro] = {c.NumeroRecibo.trimmed(), c.ChaveAcesso};
    return;
  }
  const QString reg = c.registroTexto();
  const ParametrosPagina par = form_.parametros();
  auto linha = [&](const QString& t) { form_.adicionarLinhaTela(dataHoraLog() + "-" + reg + t); };
  // Its own attempts, spaced and with a new connection after a lost one: the attempt counter
  // of the receipt stage may already stand at 5.
  QString marca;
  const auto gravar = [&] {
    marca = "@P1 ";
    linha(" Iniciando Gravação do Status Final");
    marca = "@P2 ";
    QVariantList valores = {db::inteiroOuNulo(c.Situacao)};
    marca = "@P3 ";
    valores << db::inteiroOuNulo(proc_.StatusImpressao);
    marca = "@P4 ";
    valores << db::inteiroOuNulo(c.StatusEmail) << db::textoOuNulo(c.XmlContingencia);
    const bool contingencia = !c.XmlContingencia.isEmpty();
    if (contingencia) valores << db::inteiroOuNulo(SituacaoContingencia);
    marca = "@P5 ";
    valores << db::textoOuNulo(c.NumeroRecibo.trimmed());
    marca = "@P6 ";
    valores << db::textoOuNulo(c.ChaveAcesso);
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
    gravarEdoc(sql_mdfe::statusFinal(contingencia, pdf), valores);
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
    } catch (const std::exception& ex) {
      form_.adicionarTela(reg + " Falha ao Executar SP_FINAL_NFE: " + erro(ex));
    }
    linha(" Status Final/PDF Inseridos com Sucesso...");
    proc_.MostrarStatus(c, "Aguardando chamada....");
  };
  const auto falha = [&](const QString& m) { form_.adicionarTela(reg + " " + marca + " Falha ao Gravar Status Final " + m); };
  if (proc_.GravarComTentativas(gravar, falha, 5, pausaGravacaoMs)) return;
  // No re-queue now (the database just refused five writes); the outcome stays in the log table and
  // the recipient file, and the command stays recorded for a restart or the full scan.
  proc_.ManterPendente(c, "Status Final do MDF-e não gravado após 5 tentativas. Situação: " + c.Situacao +
                              " Chave: " + c.ChaveAcesso + " Protocolo: " + c.Protocolo);
}

// ----------------------------------------------------------------------------- SQL

namespace sql_mdfe {

QString documento(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("MANAGER_EDOCS") + " WHERE REGISTRO_eDOC = ? AND STATUS IN (2, 11)";
}
QString cabecalho(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("MDFE_CABECALHO", "A") + " WHERE A.REGISTRO_eDOC = ?";
}
QString grupos(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("MDFe_GRUPOS") + " WHERE FK_PAI IS NULL ORDER BY ORDEM";
}
QString gruposFilhos(const db::SqlDialeto& d) {
  return "SELECT * FROM " + d.semBloqueio("MDFe_GRUPOS") + " WHERE GRUPO_PAI = ? ORDER BY ORDEM";
}
QString detalhe(const db::SqlDialeto& d, const QString& tabela) {
  return "SELECT * FROM " + d.semBloqueio(tabela) + " WHERE REGISTRO_eDOC = ?";
}
QString detalheFilho(const db::SqlDialeto& d, const QString& tabela, const QString& coluna) {
  return "SELECT * FROM " + d.semBloqueio(tabela) + " WHERE REGISTRO_eDOC = ? AND " + coluna + " = ?";
}
QString estadoDaEntidade(const db::SqlDialeto& d) {
  return "SELECT ESTADO FROM " + d.semBloqueio("ENDERECOS") + " WHERE ENTIDADE = ?";
}
QString enviosEDesfechos(const db::SqlDialeto& d) {
  return "SELECT REGISTRO_LOG, STATUS FROM " + d.semBloqueio("MANAGER_EDOC_LOG") +
         " WHERE REGISTRO_eDOC = ? AND STATUS IN ('XML GERADO', 'XML ASSINADO', 'XML ENVIADO', 'PROCESSANDO NO SEFAZ', "
         "'MDF-e AUTORIZADA', 'MDF-e INCONSISTENTE', 'ERRO', 'XML DO DESTINATARIO') ORDER BY REGISTRO_LOG";
}
QString conteudoLog(const db::SqlDialeto& d) {
  return "SELECT CONTEUDO FROM " + d.semBloqueio("MANAGER_EDOC_LOG") + " WHERE REGISTRO_LOG = ?";
}
QString statusFinal(bool contingencia, bool pdf) {
  return QString("UPDATE MANAGER_EDOCS SET STATUS = ?, STATUS_IMPRESSAO = ?, STATUS_EMAIL = ?, XML_CONTINGENCIA = ?") +
         (contingencia ? ", STATUS_CONTINGENCIA = ?" : "") + ", RECIBO = ?, CHAVE = ?, PROTOCOLO = ?" +
         (pdf ? ", PDF = ?" : "") + " WHERE REGISTRO_eDOC = ?";
}
QStringList todas(const db::SqlDialeto& d) {
  return {documento(d),
          cabecalho(d),
          grupos(d),
          gruposFilhos(d),
          detalhe(d, d.identificador("MDFe_INFMUNDESCARGA")),
          detalheFilho(d, d.identificador("MDFe_INFNFE"), d.identificador("cMunDescarga_46")),
          estadoDaEntidade(d),
          enviosEDesfechos(d),
          conteudoLog(d),
          statusFinal(true, true)};
}

}  // namespace sql_mdfe

// ----------------------------------------------------------------------------- installation

std::shared_ptr<TFluxoMDFe> InstalarFluxoMDFe(TFAgente& form) {
  auto fluxo = std::make_shared<TFluxoMDFe>(form);
  fluxo->qbkMDFe1 = std::make_shared<fb::mdfe::TqbkMDFe>();
  fluxo->qbkMdfeLattice1 = CriarAdaptadorLattice();
  // Section "MDFe" of Configuracao.ini: the official schema packages (by default the folder this
  // build was made with) and the address the servers files are refreshed from (none by default).
  fluxo->pastaPacotesEsquemas = FISCO_SCHEMAS_DIR;
  const fs::path configuracao = form.inicio().home / "Configuracao.ini";
  if (fs::exists(configuracao)) {
    const fb::IniFile ini(configuracao);
    const std::string pasta = ini.readString("MDFe", "PastaPacotesEsquemas");
    if (!pasta.empty()) fluxo->pastaPacotesEsquemas = fb::toPosixPath(pasta);
    fluxo->enderecoAtualizacaoServidores = QString::fromStdString(ini.readString("MDFe", "EnderecoAtualizacaoServidores"));
  }
  TFluxoMDFe* f = fluxo.get();
  fluxo->qbkMDFe1->OnLog = [f](const std::string& tipo, const std::string& id, const std::string& arquivo) {
    try {
      f->qbkMDFe1Log(tipo, id, arquivo);
    } catch (...) {
    }
  };
  form.Processador->registrarSecao({"PROCESSAR_MDF"}, [fluxo](ContextoComando& c) { fluxo->ProcessarMDFe(c); });
  return fluxo;
}

}  // namespace robo

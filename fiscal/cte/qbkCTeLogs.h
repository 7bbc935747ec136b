// The CT-e log readers and recipient XML builders.
//
// The component keeps no request or answer in memory between operations: it writes them as log
// files, and afterwards composes from those logs what the service taker receives (the CT-e
// joined with its protocol, "<key>-cte.xml") and what the recipients of a cancellation receive
// (the request joined with its answer). A marker file of the taker's folder, named by a receipt
// (15 digits) or an access key (44 digits), holds "env-lot=<send log>" and ties an answer to its
// send log. Here too: the answer readers the component uses after each call, the CT-e extraction
// and counting routines of the DACTE print data, and the schema validation entry points.
//
// A log argument is a file when it names an existing one (a relative name is taken under the
// program folder, letter case ignored), else the log text itself. Every XML is parsed without
// DTDs, external entities or network access.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/cte/qbkCTeUtils.h"
#include "platform/server/KarstFamilies.h"

namespace fb::cte {

inline constexpr const char* kNamespaceCTe = "http://www.portalfiscal.inf.br/cte";

class TqbkCTeXMLLogs {
 public:
  TqbkCTeXMLLogs();
  ~TqbkCTeXMLLogs();

  // The child of the log's root whose XML holds the key; empty when none does.
  std::string ObterCTeDoLog(const std::string& chave, const std::string& log);
  // The first protCTe of the log.
  std::string ObterProtCTeDoLog(const std::string& chave, const std::string& log);
  // The protCTe of the key, without its default namespace declaration; a log holding two of them
  // raises EqbkCTeXmlTomadorServico.
  std::string ObterProtCTePorChave(const std::string& chave, const std::string& log);
  void ListarInfCte(const std::string& log, std::vector<std::string>& lista);
  // The chCTe of every protCTe of that status.
  void ListarChavesPorStatus(const std::string& log, int cStat, std::vector<std::string>& lista);
  std::string LerArquivoLog(const std::string& arquivo);
  // An absolute path is a file that must exist; else the file of that name in the folder when it
  // exists; else the text itself.
  std::string ResolverLog(const std::string& texto, const std::string& pasta);

  // The log's text: a file's text when the argument names an existing file, else the argument.
  std::string CarregarLog(const std::string& log);

 private:
  std::unique_ptr<fb::platform::TqbkCTeKarstUtils> utils_;
};

// The service taker's file: cteProc { CT-e of the send log, protocol of the answer }.
class TqbkCTeXmlTomadorServico {
 public:
  TqbkCTeXmlTomadorServico();
  ~TqbkCTeXmlTomadorServico();

  void SetTemplate(const std::string& v) { Template = v; }
  void SetId(const std::string& v) { Id = v; }
  void SetDiretorioXmlTomadorServico(const std::string& v) { DiretorioXmlTomadorServico = v; }
  void SetDiretorioLog(const std::string& v) { DiretorioLog = v; }
  void SetLogEnvio(const std::string& v) { LogEnvio = v; }
  void SetLogConsultaRecibo(const std::string& v) { LogConsultaRecibo = v; }
  void SetLogConsultaSituacao(const std::string& v) { LogConsultaSituacao = v; }
  void SetArquivoDestino(const std::string& v) { ArquivoDestino = v; }
  void SetOnGenerateXMLTomadorServico(TOnGenerateXMLTomadorServico e) { OnGenerateXMLTomadorServico = std::move(e); }
  void SetDiretorioLogErro(const std::string& v) { DiretorioLogErro = v; }

  std::string Template;
  std::string Id;
  std::string DiretorioXmlTomadorServico;
  std::string DiretorioLog;
  std::string LogEnvio;
  std::string LogConsultaRecibo;
  std::string LogConsultaSituacao;
  // The file written; empty: nothing is written.
  std::string ArquivoDestino;
  TOnGenerateXMLTomadorServico OnGenerateXMLTomadorServico;
  std::string DiretorioLogErro;

  // A receipt (15 digits): every authorised key of LogConsultaRecibo gets its file, then the
  // receipt's marker goes; without the receipt's marker, when LogConsultaRecibo is that receipt's
  // answer, each authorised key whose own marker names a send log gets its file from that log.
  // A key (44 digits): its file, when its marker names the send log.
  // Numbers of these lengths with other characters name no file: nothing is read or written.
  void GerarPorNumero(const std::string& numero);
  // The file of Id: the composed cteProc, or the digVal difference in "Erro-<Id>".
  void GerarESalvar(std::string& xml);

 private:
  // The send log named by a marker file; empty when there is no marker.
  std::string LogDoMarcador(const std::string& numero);
  std::unique_ptr<TqbkCTeXMLLogs> logs_;
  std::unique_ptr<fb::platform::TqbkCTeKarstUtils> utils_;
};

// The cancellation recipients' file: the template around { request, answer } of a cancellation
// (infCanc / retCancCTe before layout 3.00, the event and its retEventoCTe after).
class TqbkCTeXmlCancelamentoDestinatario {
 public:
  TqbkCTeXmlCancelamentoDestinatario();
  ~TqbkCTeXmlCancelamentoDestinatario();

  void SetId(const std::string& v) { Id = v; }
  // Refused unless it holds "infCanc" or "infEvento".
  void SetLogPedido(const std::string& v);
  // Refused unless it holds "retCancCTe" or "retEventoCTe".
  void SetLogRetorno(const std::string& v);
  void SetTemplate(const std::string& v) { Template = v; }
  void SetDiretorioLogErro(const std::string& v) { DiretorioLogErro = v; }

  std::string Id;
  std::string LogPedido, LogRetorno;
  std::string Template;
  std::string DiretorioLogErro;

  void GerarXmlCancelamento(std::string& xml);

 private:
  std::unique_ptr<fb::platform::TqbkCTeKarstUtils> utils_;
};

}  // namespace fb::cte

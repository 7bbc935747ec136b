// Scenarios: what the stand-in answers for a given access key, note number, batch or service,
// read from an INI file (re-read when it changes) or from the request header "X-Cenario".
//
//   [chave:<44 digits>]  [nNF:<number>]  [lote:<idLote>]  [nRec:<receipt>]  [cnpj:<14 digits>]
//   [servico:<status|envio|recibo|consulta|evento|inutilizacao|dpec>]  [padrao]
//
// Keys of a section (all optional):
//   processando=N   N answers "105 Lote em processamento" before the result of the batch
//   resultado=C     the note's (or event's, or voiding's) status: 100, 302, 204, 155, or any
//                   rejection code
//   motivo=texto    the reason written with that status (default: the code's usual reason)
//   retorno=C       the service answers at once with that status of its own (the batch, the
//                   event batch, the query...), without processing: 108 and 109 (service
//                   stopped), 999, ...
//   http=S          answer with HTTP status S and no SOAP body (503, 500...)
//   falha=soap      answer with a SOAP fault
//   atraso=MS       wait MS milliseconds before answering (past the client's time-out)
//   corpo=K         answer HTTP 200 with a body that is no reply of the service: html (an error
//                   page of a proxy), vazio (nothing) or binario (bytes that are no text)
//   preenchimento=N the reply's message grows by a comment of N characters inside its root
//   conteudo=K      the service's message replaced by one that is none (contentOfScenario),
//                   carried as the message would be (inside the envelope, or as the body)
//   vezes=N         the http, falha, atraso and corpo keys act only the first N times
//   servico=S       the section only applies to that service
//   digval=TEXTO    the digVal of an MDF-e protocol, instead of the DigestValue sent
//   forma=F         how the CL-e answer stands in its result element: xml (default), cdata or
//                   escapado (escaped text)
//   forjado=C       the reply carrying a document's protocol (receipt query, synchronous send)
//                   holds before it a second protocol the service never made: the status C with
//                   its usual reason and the number 999999999999999 (NF-e, CT-e, MDF-e)
//   forjadochave=K  that second protocol carries the key K instead of the document's
//   forjadosemchave=1 that second protocol carries no key element
//   enxerto=TEXTO   TEXTO put into the service's message (NF-e, CT-e, MDF-e, CL-e) as it is: a
//                   comment, a CDATA section or elements that no reader should take for the
//                   message's own; before the first occurrence of enxertoantes=MARCA in the
//                   message, else as the first content of the first element of the local name
//                   enxertoem=N (whatever its prefix), else before the message root's end tag
//   prefixo=P       the message's elements written with the prefix P, the namespace declarations
//                   that were default ones made P's (the same message, another way of writing it)
// Families may match sections of their own (ScenarioQuery::secoes) and read keys of their own
// (Scenario::valores). The NFS-e family, for one: [cidade:<key>], [rps:<n>], [protocolo:<p>],
// [valor:<text>], [operacao:<operation the message went to>], [servico:<message root>] and, on
// its REST routes, [servico:<last path segment>]; its key mensagem=<collection>/<file> answers a
// canned reply of its data folder.
// When several sections match, the header beats chave, chave beats nNF, then lote/nRec, cnpj,
// servico and padrao; keys are taken from the strongest section that has them.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace authsim {

struct Scenario {
  int processando = 0;
  std::string resultado;
  std::string motivo;
  std::string retorno;
  int http = 0;
  bool soapFault = false;
  int atrasoMs = 0;
  std::string corpo;
  // Every key of the matching sections, the strongest section's value first: the families with
  // keys of their own read them here.
  std::map<std::string, std::string> valores;
  std::string valor(const std::string& key) const {
    auto it = valores.find(key);
    return it == valores.end() ? std::string() : it->second;
  }
  bool empty() const {
    return !processando && resultado.empty() && retorno.empty() && !http && !soapFault && !atrasoMs && corpo.empty();
  }
};

struct ScenarioQuery {
  std::string servico;
  std::vector<std::string> chaves;
  std::vector<std::string> numeros;
  std::string lote, nRec, cnpj;
  // Further section names of a family ("cidade:<key>", "rps:<number>", "protocolo:<n>"...),
  // strongest first; they rank after nRec and before cnpj.
  std::vector<std::string> secoes;
  std::string header;  // X-Cenario
};

// The content type and body of a "corpo" scenario; false for an unknown kind.
bool bodyOfScenario(const std::string& kind, std::string& contentType, std::string& body);

// What a "conteudo" scenario puts where the service's message goes (inside a SOAP envelope's
// result, as a whole body, as a REST route's body), in place of `message`: html (a server's page),
// vazio (nothing), cortado (the message cut in its middle), raiz-alheia ("<Resposta>ok</Resposta>",
// markup of no service), raiz-forjada (the message with its root's namespace made "urn:forjado"),
// cancelamento (a cancellation's answer, whatever was asked), profundo (elements nested
// "profundidade" deep, 100,000 when not given), json-profundo (an object whose "dados" holds lists
// nested as deep), json-vazio
// ("{}") and json-numero (a JSON object whose "success" is a number of 10,000 digits). The content
// type is the one a REST route sends it with. False without the key, or for an unknown kind.
bool contentOfScenario(const Scenario& sc, const std::string& message, std::string& contentType, std::string& content);

// The "preenchimento" key: the message grows by a comment of that many characters inside its
// root, to see what a large reply costs its reader. Nothing changes without the key.
void padMessage(const Scenario& sc, std::string& message);

// The "enxerto" and "prefixo" keys, in that order. Nothing changes without them.
void graftMessage(const Scenario& sc, std::string& message);

// The "forjado" key: `protocol` (an element with an infProt carrying the key in `keyElement`, a
// cStat, an xMotivo and, authorised, an nProt and an Id "<idPrefix><nProt>") preceded by a copy
// changed as the key says, its reason given by `reason`. Without the key, the protocol as it is.
std::string withForgedProtocol(const Scenario& sc, const std::string& protocol, const std::string& keyElement,
                               const std::string& idPrefix, std::string (*reason)(const std::string&));

class Scenarios {
 public:
  explicit Scenarios(std::filesystem::path file = {}) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

  // The scenario for a request. With transport, the http, falha and atraso keys are read too
  // and count towards "vezes"; without, only the result keys are read.
  Scenario lookup(const ScenarioQuery& q, bool transport = true);

 private:
  struct Section {
    std::string name;
    std::map<std::string, std::string> values;
  };
  void reload();

  std::filesystem::path file_;
  std::filesystem::file_time_type stamp_{};
  std::uintmax_t size_ = 0;
  std::vector<Section> sections_;
  std::map<std::string, int> used_;
  std::mutex mutex_;
};

}  // namespace authsim

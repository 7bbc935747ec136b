/*
 * Answers XML-RPC calls of the function NFE over HTTP by running NFEFuncExecute on the thread of
 * contexto_. tratar checks path and method, lerChamada takes the REGISTRO text out of the body,
 * chamarNaThreadPrincipal queues the call and blocks the connection's thread until there is a
 * result, and respostaXmlRpc or falhaXmlRpc wraps the answer. The waiting calls share mutex_ and
 * cv_ with parar, which sets encerrando_ to release them.
 */
#include "robot/uServidorRemoto.h"

#include <QMetaObject>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace robo {

namespace {

// Holds either a scalar in texto or, when estrutura is true, the members in document order, each
// of which may be a structure again.
struct Valor {
  bool estrutura = false;
  QString texto;
  QList<QPair<QString, Valor>> membros;
};

[[noreturn]] void invalido(const QString& motivo) { throw std::runtime_error(motivo.toStdString()); }

// Nesting of elements that no call of the function reaches. The whole document is measured
// first, without recursion, so that the recursive reading below never descends deeper than this
// (whatever the elements are named) and cannot exhaust the connection thread's stack.
constexpr int kProfundidadeMaxima = 64;

void verificarProfundidade(const QByteArray& corpo) {
  QXmlStreamReader x(corpo);
  // Elements count whatever their name: 64 nested ones pass and the 65th raises. Each recursion of
  // lerValor takes three levels (struct, member, value), so the limit keeps it near twenty calls
  // deep.
  int profundidade = 0;
  while (!x.atEnd()) {
    x.readNext();
    if (x.tokenType() == QXmlStreamReader::DTD) invalido("documento com DTD não é aceito");
    if (x.isStartElement() && ++profundidade > kProfundidadeMaxima)
      invalido(QString("XML-RPC inválido: elementos aninhados em mais de %1 níveis").arg(kProfundidadeMaxima));
    if (x.isEndElement()) --profundidade;
  }
  if (x.hasError()) invalido("XML-RPC inválido: " + x.errorString());
}

// Reads the content of a <value> element (the reader stands on its start).
Valor lerValor(QXmlStreamReader& x) {
  Valor v;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isCharacters()) {
      v.texto += x.text();
    } else if (x.isStartElement()) {
      if (x.name() == u"struct") {
        v.estrutura = true;
        v.texto.clear();
        while (x.readNextStartElement()) {
          if (x.name() != u"member") invalido("elemento inesperado em struct");
          QString nome;
          Valor membro;
          while (x.readNextStartElement()) {
            if (x.name() == u"name") nome = x.readElementText();
            else if (x.name() == u"value") membro = lerValor(x);
            else x.skipCurrentElement();
          }
          v.membros.append({nome, membro});
        }
      } else {
        // A typed scalar (string, int, ...): its text is the value.
        v.texto = x.readElementText(QXmlStreamReader::IncludeChildElements);
      }
    } else if (x.isEndElement() && x.name() == u"value") {
      // Inner value elements are consumed by the calls that read them, so this end tag belongs to
      // the element being read.
      return v;
    }
  }
  return v;
}

}  // namespace

QString TServidorRemoto::lerChamada(const QByteArray& corpo) {
  verificarProfundidade(corpo);
  QXmlStreamReader x(corpo);
  QString metodo;
  QList<Valor> parametros;
  while (!x.atEnd()) {
    x.readNext();
    if (!x.isStartElement()) continue;
    if (x.name() == u"methodName") metodo = x.readElementText().trimmed();
    else if (x.name() == u"value") parametros.append(lerValor(x));
  }
  // Also catches what the depth check does not, such as a child element inside methodName, which
  // readElementText reports as an error.
  if (x.hasError()) invalido("XML-RPC inválido: " + x.errorString());
  if (metodo != "NFE") invalido("Função desconhecida: " + metodo);
  if (parametros.isEmpty()) invalido("Parâmetro REGISTRO não informado");
  const Valor& p = parametros.first();
  // A plain parameter is the record itself; a struct must have a member named exactly REGISTRO,
  // and the first such member counts. Parameters after the first are ignored.
  if (!p.estrutura) return p.texto;
  for (const auto& [nome, valor] : p.membros)
    if (nome == "REGISTRO") return valor.texto;
  invalido("Parâmetro REGISTRO não informado");
}

QByteArray TServidorRemoto::respostaXmlRpc(const QString& texto) {
  QByteArray saida;
  QXmlStreamWriter w(&saida);
  w.writeStartDocument();
  w.writeStartElement("methodResponse");
  w.writeStartElement("params");
  w.writeStartElement("param");
  w.writeStartElement("value");
  w.writeTextElement("string", texto);
  w.writeEndDocument();
  return saida;
}

QByteArray TServidorRemoto::falhaXmlRpc(int codigo, const QString& texto) {
  QByteArray saida;
  QXmlStreamWriter w(&saida);
  w.writeStartDocument();
  w.writeStartElement("methodResponse");
  w.writeStartElement("fault");
  w.writeStartElement("value");
  w.writeStartElement("struct");
  w.writeStartElement("member");
  w.writeTextElement("name", "faultCode");
  w.writeStartElement("value");
  w.writeTextElement("int", QString::number(codigo));
  // These two calls close value and member, so that the second member becomes a sibling inside
  // struct. The final writeEndDocument closes whatever is still open.
  w.writeEndElement();
  w.writeEndElement();
  w.writeStartElement("member");
  w.writeTextElement("name", "faultString");
  w.writeStartElement("value");
  w.writeTextElement("string", texto);
  w.writeEndDocument();
  return saida;
}

TServidorRemoto::TServidorRemoto(QObject* contexto)
    : contexto_(contexto), servidor_(16000, ServidorHttp::Modo::ThreadPorConexao, 120) {
  servidor_.tratador = [this](const PedidoHttp& p) { return tratar(p); };
}

TServidorRemoto::~TServidorRemoto() { parar(); }

void TServidorRemoto::iniciar(quint16 porta) {
  // Needed for a start after a stop: with the flag still set, new calls would be turned away at
  // once.
  encerrando_ = false;
  servidor_.iniciar(porta);
}

void TServidorRemoto::parar() {
  {
    std::lock_guard lock(mutex_);
    encerrando_ = true;
  }
  // Waiting calls are released before the server stops. If the stop runs on the thread of
  // contexto_, their queued work cannot run in the meantime.
  cv_.notify_all();
  servidor_.parar();
}

RespostaHttp TServidorRemoto::tratar(const PedidoHttp& p) {
  if (p.caminho != "/TEST" && p.caminho != "/TEST/") return {404, "Not Found", "text/plain; charset=utf-8"};
  if (p.metodo != "POST") return {405, "Method Not Allowed", "text/plain; charset=utf-8"};
  QString registro;
  try {
    registro = lerChamada(p.corpo);
  } catch (const std::exception& e) {
    // A call that cannot be read gets a fault, sent with HTTP 200 as XML-RPC asks. Failures inside
    // chamarNaThreadPrincipal come back as normal text starting with ERRO.
    return {200, falhaXmlRpc(1, QString::fromStdString(e.what())), "text/xml; charset=utf-8"};
  }
  return {200, respostaXmlRpc(chamarNaThreadPrincipal(registro, p.cliente)), "text/xml; charset=utf-8"};
}

QString TServidorRemoto::chamarNaThreadPrincipal(const QString& registro, const QString& cliente) {
  struct Chamada {
    bool iniciada = false, concluida = false, abandonada = false;
    QString resposta;
  };
  // Shared with the queued lambda, which may run after this function has given up and returned.
  auto c = std::make_shared<Chamada>();
  QObject* contexto = contexto_.data();
  if (!contexto || !NFEFuncExecute) return "ERRO. exception: robô indisponível";
  auto funcao = NFEFuncExecute;
  QMetaObject::invokeMethod(
      contexto,
      [this, c, funcao, registro, cliente] {
        {
          // Setting iniciada and testing abandonada under mutex_ makes the choice exclusive: a
          // call reported as not taken up cannot start later.
          std::lock_guard lock(mutex_);
          if (c->abandonada) return;
          c->iniciada = true;
        }
        // Runs without the lock, so a long call does not hold up other connections or parar.
        QString r = funcao(registro, cliente);
        {
          std::lock_guard lock(mutex_);
          c->resposta = r;
          c->concluida = true;
        }
        cv_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  // Bounded: a call not taken up in time, or while the server stops, is answered with an error
  // and will not run later.
  cv_.wait_for(lock, std::chrono::milliseconds(tempoEsperaMs), [&] { return c->concluida || encerrando_; });
  // With tempoEsperaMs at 1000, a call still queued at 1000 ms is given up here. One that began at
  // 900 ms and takes 5 seconds passes this test and is waited for below until about 5900 ms.
  if (!c->concluida && !c->iniciada) {
    c->abandonada = true;
    return encerrando_ ? "ERRO. exception: o robô está sendo encerrado"
                       : "ERRO. exception: o robô não atendeu a chamada a tempo";
  }
  // A call already running is waited for, unless the server stops meanwhile: the running call
  // may itself be waiting (for a lost database connection) inside the stop's own thread.
  cv_.wait(lock, [&] { return c->concluida || encerrando_; });
  if (!c->concluida) {
    c->abandonada = true;
    return "ERRO. exception: o robô está sendo encerrado";
  }
  return c->resposta;
}

}  // namespace robo

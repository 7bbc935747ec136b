/*
 * Fills the collection factory with every NFS-e collection listed here, pairing the text name of
 * each with the class that implements it. The includes bring in the class declarations,
 * registrarTodas makes the pairs, and RegistrarColecoesNFSe is the entry point the rest of the
 * program calls. A once flag shared by all callers keeps the list from being loaded twice, and the
 * print support is registered in the same guarded step, after the collections. Nothing here talks
 * to a city or builds XML; that belongs to the collection classes.
 */
#include "fiscal/nfse/qbkNFSeColecoes.h"

#include <mutex>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "fiscal/nfse/providers/qbkAbacoCollection.h"
#include "fiscal/nfse/providers/qbkActconCollection.h"
#include "fiscal/nfse/providers/qbkSaatriCollection.h"
#include "fiscal/nfse/providers/qbkMakerPlanetCollection.h"
#include "fiscal/nfse/providers/qbkSistemas4RCollection.h"
#include "fiscal/nfse/providers/qbkProdataCollection.h"
#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"
#include "fiscal/nfse/providers/qbkDEISSCollection.h"
#include "fiscal/nfse/providers/qbkAbaseCollection.h"
#include "fiscal/nfse/providers/qbkiiBrasilCollection.h"
#include "fiscal/nfse/providers/qbkSIAPPACollection.h"
#include "fiscal/nfse/providers/qbkSmarapdCollection.h"
#include "fiscal/nfse/providers/qbkGinfesCollection.h"
#include "fiscal/nfse/providers/qbkManausCollection.h"
#include "fiscal/nfse/providers/qbkEmbrasCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/providers/qbkSaturno20Collection.h"
#include "fiscal/nfse/providers/qbkSimpliss20Collection.h"
#include "fiscal/nfse/providers/qbkNEACollection.h"
#include "fiscal/nfse/providers/qbkModPublicaCollection.h"
#include "fiscal/nfse/providers/qbkGovBR20Collection.h"
#include "fiscal/nfse/providers/qbkJoinvilleCollection.h"
#include "fiscal/nfse/providers/qbkSIL20Collection.h"
#include "fiscal/nfse/providers/qbkMaisISSCollection.h"
#include "fiscal/nfse/providers/qbkSigIss20Collection.h"
#include "fiscal/nfse/providers/qbkSystemCollection.h"
#include "fiscal/nfse/providers/qbkMaisISS20Collection.h"
#include "fiscal/nfse/providers/qbkSILCollection.h"
#include "fiscal/nfse/providers/qbkAbaco20Collection.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/providers/qbkDSF20Collection.h"
#include "fiscal/nfse/providers/qbkGoianiaCollection.h"
#include "fiscal/nfse/providers/qbkIssWebCollection.h"
#include "fiscal/nfse/providers/qbkAEGCollection.h"
#include "fiscal/nfse/providers/qbkDesenvolveCollection.h"
#include "fiscal/nfse/providers/qbkSH3Collection.h"
#include "fiscal/nfse/providers/qbkFuturizeCollection.h"
#include "fiscal/nfse/providers/qbkPublicSoftCollection.h"
#include "fiscal/nfse/providers/qbkArrecadaNetCollection.h"
#include "fiscal/nfse/providers/qbkSoftplanCollection.h"
#include "fiscal/nfse/providers/qbkSigIssWebCollection.h"
#include "fiscal/nfse/providers/qbkCPQDCollection.h"
#include "fiscal/nfse/providers/qbkCOPLANCollection.h"
#include "fiscal/nfse/providers/qbkEddyDataCollection.h"
#include "fiscal/nfse/providers/qbkPresconCollection.h"
#include "fiscal/nfse/providers/qbkObaratecCollection.h"
#include "fiscal/nfse/providers/qbkGiapCollection.h"
#include "fiscal/nfse/providers/qbkBetha20Collection.h"
#include "fiscal/nfse/providers/qbkAstenNFSeCollection.h"
#include "fiscal/nfse/providers/qbkJGBaiaoCollection.h"
#include "fiscal/nfse/providers/qbkEReceitaCollection.h"
#include "fiscal/nfse/providers/qbkFintelCollection.h"
#include "fiscal/nfse/providers/qbkTecnoSistemasCollection.h"
#include "fiscal/nfse/providers/qbkConsistCollection.h"
#include "fiscal/nfse/providers/qbkSiamCollection.h"
#include "fiscal/nfse/providers/qbkEL20Collection.h"
#include "fiscal/nfse/providers/qbkSemfazOnlineCollection.h"
#include "fiscal/nfse/providers/qbkSIMCollection.h"
#include "fiscal/nfse/providers/qbkCecamCollection.h"
#include "fiscal/nfse/providers/qbkElCollection.h"
#include "fiscal/nfse/providers/qbkSIGISSCollection.h"
#include "fiscal/nfse/providers/qbkBauruCollection.h"
#include "fiscal/nfse/providers/qbkAtivCollection.h"
#include "fiscal/nfse/providers/qbkDSFCollection.h"
#include "fiscal/nfse/providers/qbkIssDigitalCollection.h"
#include "fiscal/nfse/providers/qbkISSDigital20Collection.h"
#include "fiscal/nfse/providers/qbkD2TICollection.h"
#include "fiscal/nfse/providers/qbkIssOnLineCollection.h"
#include "fiscal/nfse/providers/qbkOsascoCollection.h"
#include "fiscal/nfse/providers/qbkLondrinaCollection.h"
#include "fiscal/nfse/providers/qbkFGMaissCollection.h"
#include "fiscal/nfse/providers/qbkGovernaCollection.h"
#include "fiscal/nfse/providers/qbkSaturnoCollection.h"
#include "fiscal/nfse/providers/qbkSalvadorCollection.h"
#include "fiscal/nfse/providers/qbkMaringaCollection.h"
#include "fiscal/nfse/providers/qbkPontaGrossaCollection.h"
#include "fiscal/nfse/providers/qbkAbrasfRemessaCollection.h"
#include "fiscal/nfse/providers/qbkBarueriSPCollection.h"
#include "fiscal/nfse/providers/qbkTinusCollection.h"
#include "fiscal/nfse/providers/qbkSimplissCollection.h"
#include "fiscal/nfse/providers/qbkCSMCollection.h"
#include "fiscal/nfse/providers/qbkFiorilliCollection.h"
#include "fiscal/nfse/providers/qbkTinusUPCollection.h"
#include "fiscal/nfse/providers/qbkTributusCollection.h"
#include "fiscal/nfse/providers/qbkEquiplanoCollection.h"
#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"
#include "fiscal/nfse/providers/qbkSaoPauloTSCollection.h"
#include "fiscal/nfse/providers/qbkGovDigitalCollection.h"
#include "fiscal/nfse/providers/qbkInfiscCollection.h"
#include "fiscal/nfse/providers/qbkPresconUPCollection.h"
#include "fiscal/nfse/providers/qbkBauhausCollection.h"
#include "fiscal/nfse/providers/qbkSIGISSWEBUPCollection.h"
#include "fiscal/nfse/providers/qbkJoinvilleUPCollection.h"
#include "fiscal/nfse/providers/qbkSolucaoPublicaCollection.h"
#include "fiscal/nfse/providers/qbkSaoGoncaloDoAmaranteCollection.h"
#include "fiscal/nfse/providers/qbkEmbrasUPCollection.h"
#include "fiscal/nfse/providers/qbkPubliCenterCollection.h"
#include "fiscal/nfse/providers/qbkDataPublicCollection.h"
#include "fiscal/nfse/providers/qbkElmarCollection.h"
#include "fiscal/nfse/providers/qbkNFEletronicaCollection.h"
#include "fiscal/nfse/providers/qbkColumbiaUPCollection.h"
#include "fiscal/nfse/providers/qbkSinSoftCollection.h"

namespace fb::nfse {

namespace {

// Works on the factory it is handed and keeps no state of its own. It sits in the unnamed
// namespace, so other source files cannot call it and go round the once flag below. No two names
// in the list are equal, even with case ignored; keep it so when adding a row, because the name is
// what tells one collection from another. A new collection needs its header among the includes as
// well as its row here, since the class is used as a template argument.
void registrarTodas(TqbkCollectionFactory& f) {
  // One line per collection, in this form:
  //   f.RegistrarColecao("NomeDaColecao", ClasseColecao<TqbkNomeDaColecao>());
  f.RegistrarColecao("ABRASF", ClasseColecao<TqbkAbrasfCollection>());
  // This class is a collection in its own right and also the base of others, such as those of NEA
  // and ModPublica. A change to its rows therefore reaches them too, because their RegisterItems
  // starts from the 2.2 rows.
  f.RegistrarColecao("ABRASF22", ClasseColecao<TqbkAbrasf22Collection>());
  // The three ABRASF classes live directly in fb::nfse and need no qualifier; the collections
  // after them each sit in a nested namespace. Names are passed exactly as spelt, and the casing
  // is not uniform ("ABRASF22" but "Abrasf21"), so copy a name from here rather than from the
  // class.
  f.RegistrarColecao("Abrasf21", ClasseColecao<TqbkAbrasf21Collection>());
  f.RegistrarColecao("GINFES", ClasseColecao<ginfes::TqbkGinfesCollection>());
  f.RegistrarColecao("Actcon", ClasseColecao<actcon::TqbkActconCollection>());
  f.RegistrarColecao("Manaus", ClasseColecao<manaus::TqbkManausCollection>());
  f.RegistrarColecao("ABACO", ClasseColecao<abaco::TqbkAbacoCollection>());
  f.RegistrarColecao("DEISS", ClasseColecao<deiss::TqbkDEISSCollection>());
  // The NEA collection class does not derive from this one, although several of its commands
  // derive from webiss20 classes. Changing the rows of this collection leaves the NEA table alone,
  // while changing a shared webiss20 command class can alter NEA as well.
  f.RegistrarColecao("WebIss20", ClasseColecao<webiss20::TqbkWebIss20Collection>());
  f.RegistrarColecao("Embras", ClasseColecao<embras::TqbkEmbrasCollection>());
  f.RegistrarColecao("Saturno20", ClasseColecao<saturno20::TqbkSaturno20Collection>());
  f.RegistrarColecao("Simpliss20", ClasseColecao<simpliss20::TqbkSimpliss20Collection>());
  // Traced through: the name "NEA" is tied to TqbkNEACollection, whose RegisterItems adds the
  // ABRASF 2.2 rows and then its own six, among them the synchronous send that only throws.
  f.RegistrarColecao("NEA", ClasseColecao<nea::TqbkNEACollection>());
  // Its header includes the NEA one, but the class derives from TqbkAbrasf22Collection, so the
  // refusals of synchronous work made for NEA do not come with it.
  f.RegistrarColecao("ModPublica", ClasseColecao<modpublica::TqbkModPublicaCollection>());
  f.RegistrarColecao("GovBR20", ClasseColecao<govbr20::TqbkGovBR20Collection>());
  // The class name has a single C before "ollection", unlike the pattern of the other rows, and
  // its header is qbkJoinvilleCollection.h, without the "SC". "JoinvilleUP" further down is a
  // separate class in a separate namespace.
  f.RegistrarColecao("JoinvilleSC", ClasseColecao<joinvillesc::TqbkJoinvilleSCollection>());
  f.RegistrarColecao("SIL", ClasseColecao<sil::TqbkSILCollection>());
  // A name with "20" at the end is a full entry of its own, not a variant of the shorter one:
  // "SIL" and "SIL20" have different headers, namespaces and classes. The same holds for MaisISS,
  // ABACO, DSF, ISSDIGITAL, Saturno and SIMPLISS.
  f.RegistrarColecao("SIL20", ClasseColecao<sil20::TqbkSIL20Collection>());
  f.RegistrarColecao("MaisISS", ClasseColecao<maisiss::TqbkMaisISSCollection>());
  // The qualifier is the nested namespace. The C library function of the same name does not get in
  // the way, because a name before "::" is looked up only among namespaces and types.
  f.RegistrarColecao("System", ClasseColecao<system::TqbkSystemCollection>());
  f.RegistrarColecao("SigIss20", ClasseColecao<sigiss20::TqbkSigIss20Collection>());
  f.RegistrarColecao("MaisISS20", ClasseColecao<maisiss20::TqbkMaisISS20Collection>());
  f.RegistrarColecao("ABACO20", ClasseColecao<abaco20::TqbkAbaco20Collection>());
  f.RegistrarColecao("Smarapd", ClasseColecao<smarapd::TqbkSmarapdCollection>());
  f.RegistrarColecao("Abase", ClasseColecao<abase::TqbkAbaseCollection>());
  // The class keeps the lower-case "ii" straight after the Tqbk prefix; C++ is case-sensitive, so
  // the spelling has to match the header.
  f.RegistrarColecao("iiBrasil", ClasseColecao<iibrasil::TqbkiiBrasilCollection>());
  f.RegistrarColecao("Blumenau", ClasseColecao<blumenau::TqbkBlumenauCollection>());
  f.RegistrarColecao("SIAPPA", ClasseColecao<siappa::TqbkSIAPPACollection>());
  f.RegistrarColecao("DSF20", ClasseColecao<dsf20::TqbkDSF20Collection>());
  f.RegistrarColecao("Consist", ClasseColecao<consist::TqbkConsistCollection>());
  f.RegistrarColecao("Siam", ClasseColecao<siam::TqbkSiamCollection>());
  f.RegistrarColecao("EL20", ClasseColecao<el20::TqbkEL20Collection>());
  f.RegistrarColecao("GOIANIA", ClasseColecao<goiania::TqbkGoianiaCollection>());
  f.RegistrarColecao("SEMFAZONLINE", ClasseColecao<semfazonline::TqbkSemfazOnlineCollection>());
  f.RegistrarColecao("SIM", ClasseColecao<sim::TqbkSIMCollection>());
  f.RegistrarColecao("Cecam", ClasseColecao<cecam::TqbkCecamCollection>());
  // "El" and "EL20" differ in casing as well as in the suffix, so one name cannot be made from the
  // other by adding or dropping "20".
  f.RegistrarColecao("El", ClasseColecao<el::TqbkElCollection>());
  // Four entries begin with these letters when case is ignored: "SIGISS", "SigIss20", "SigIssWeb"
  // and "SIGISSWEBUP". Each has its own class, so a comparison by prefix would mix them up; the
  // whole name has to be used.
  f.RegistrarColecao("SIGISS", ClasseColecao<sigiss::TqbkSIGISSCollection>());
  f.RegistrarColecao("BAURU", ClasseColecao<bauru::TqbkBauruCollection>());
  f.RegistrarColecao("Ativ", ClasseColecao<ativ::TqbkAtivCollection>());
  f.RegistrarColecao("ISSDIGITAL", ClasseColecao<issdigital::TqbkIssDigitalCollection>());
  // Header, class and namespace are cased differently here: qbkISSDigital20Collection.h,
  // TqbkISSDIGITAL20Collection and issdigital20. The entry without "20" uses
  // TqbkIssDigitalCollection.
  f.RegistrarColecao("ISSDIGITAL20", ClasseColecao<issdigital20::TqbkISSDIGITAL20Collection>());
  f.RegistrarColecao("D2TI", ClasseColecao<d2ti::TqbkD2TICollection>());
  // Not to be confused with "SigIssWeb", which is bound to another class in another namespace.
  f.RegistrarColecao("ISSWEB", ClasseColecao<issweb::TqbkIssWebCollection>());
  f.RegistrarColecao("Osasco", ClasseColecao<osasco::TqbkOsascoCollection>());
  f.RegistrarColecao("LONDRINA", ClasseColecao<londrina::TqbkLondrinaCollection>());
  f.RegistrarColecao("FGMAISS", ClasseColecao<fgmaiss::TqbkFGMaissCollection>());
  f.RegistrarColecao("Governa", ClasseColecao<governa::TqbkGovernaCollection>());
  f.RegistrarColecao("Saturno", ClasseColecao<saturno::TqbkSaturnoCollection>());
  f.RegistrarColecao("TecnoSistemas", ClasseColecao<tecnosistemas::TqbkTecnoSistemasCollection>());
  f.RegistrarColecao("Salvador", ClasseColecao<salvador::TqbkSalvadorCollection>());
  f.RegistrarColecao("ISSONLINE", ClasseColecao<issonline::TqbkIssOnLineCollection>());
  f.RegistrarColecao("Maringa", ClasseColecao<maringa::TqbkMaringaCollection>());
  f.RegistrarColecao("PontaGrossa", ClasseColecao<pontagrossa::TqbkPontaGrossaCollection>());
  // Has a class and namespace of its own; the shared start of the name does not make it one of the
  // three ABRASF entries at the top.
  f.RegistrarColecao("ABRASFRemessa", ClasseColecao<abrasfremessa::TqbkAbrasfRemessaCollection>());
  f.RegistrarColecao("TRIBUTUS", ClasseColecao<tributus::TqbkTributusCollection>());
  f.RegistrarColecao("PresconUP", ClasseColecao<presconup::TqbkPresconUPCollection>());
  f.RegistrarColecao("Bauhaus", ClasseColecao<bauhaus::TqbkBauhausCollection>());
  f.RegistrarColecao("SIGISSWEBUP", ClasseColecao<sigisswebup::TqbkSIGISSWEBUPCollection>());
  f.RegistrarColecao("JoinvilleUP", ClasseColecao<joinvilleup::TqbkJoinvilleUPCollection>());
  f.RegistrarColecao("SolucaoPublica", ClasseColecao<solucaopublica::TqbkSolucaoPublicaCollection>());
  // The registered name ends in "CE", which neither the class nor the namespace carries. Searching
  // the sources for the full name will therefore not lead to the class.
  f.RegistrarColecao("SAOGONCALODOAMARANTECE", ClasseColecao<saogoncalodoamarante::TqbkSaoGoncaloDoAmaranteCollection>());
  f.RegistrarColecao("EmbrasUP", ClasseColecao<embrasup::TqbkEmbrasUPCollection>());
  f.RegistrarColecao("PubliCenter", ClasseColecao<publicenter::TqbkPubliCenterCollection>());
  f.RegistrarColecao("DataPublic", ClasseColecao<datapublic::TqbkDataPublicCollection>());
  f.RegistrarColecao("ELMAR", ClasseColecao<elmar::TqbkElmarCollection>());
  f.RegistrarColecao("NFEletronica", ClasseColecao<nfeletronica::TqbkNFEletronicaCollection>());
  f.RegistrarColecao("ColumbiaUP", ClasseColecao<columbiaup::TqbkColumbiaUPCollection>());
  f.RegistrarColecao("BARUERISP", ClasseColecao<baruerisp::TqbkBarueriSPCollection>());
  f.RegistrarColecao("EQUIPLANO", ClasseColecao<equiplano::TqbkEquiplanoCollection>());
  f.RegistrarColecao("Tinus", ClasseColecao<tinus::TqbkTinusCollection>());
  // As with the Prescon, Embras and Joinville entries, the "UP" name is bound to a different class
  // from the plain one, so a change meant for both has to be checked in both.
  f.RegistrarColecao("TinusUP", ClasseColecao<tinusup::TqbkTinusUPCollection>());
  f.RegistrarColecao("INFISC", ClasseColecao<infisc::TqbkInfiscCollection>());
  f.RegistrarColecao("AEG", ClasseColecao<aeg::TqbkAEGCollection>());
  f.RegistrarColecao("Desenvolve", ClasseColecao<desenvolve::TqbkDesenvolveCollection>());
  f.RegistrarColecao("SH3", ClasseColecao<sh3::TqbkSH3Collection>());
  f.RegistrarColecao("Futurize", ClasseColecao<futurize::TqbkFuturizeCollection>());
  f.RegistrarColecao("SIMPLISS", ClasseColecao<simpliss::TqbkSimplissCollection>());
  f.RegistrarColecao("CSM", ClasseColecao<csm::TqbkCSMCollection>());
  f.RegistrarColecao("SAATRI", ClasseColecao<saatri::TqbkSaatriCollection>());
  f.RegistrarColecao("DSF", ClasseColecao<dsf::TqbkDSFCollection>());
  f.RegistrarColecao("SaoPaulo", ClasseColecao<saopaulo::TqbkSaoPauloCollection>());
  f.RegistrarColecao("PublicSoft", ClasseColecao<publicsoft::TqbkPublicSoftCollection>());
  f.RegistrarColecao("ArrecadaNet", ClasseColecao<arrecadanet::TqbkArrecadaNetCollection>());
  f.RegistrarColecao("Softplan", ClasseColecao<softplan::TqbkSoftplanCollection>());
  f.RegistrarColecao("SigIssWeb", ClasseColecao<sigissweb::TqbkSigIssWebCollection>());
  f.RegistrarColecao("MAKERPLANET", ClasseColecao<makerplanet::TqbkMakerPlanetCollection>());
  f.RegistrarColecao("SISTEMAS4R", ClasseColecao<sistemas4r::TqbkSistemas4RCollection>());
  // Separate from "SaoPaulo", with its own header and class; the two rows stand apart in the list,
  // and their position does not link them.
  f.RegistrarColecao("SaoPauloTS", ClasseColecao<saopaulots::TqbkSaoPauloTSCollection>());
  f.RegistrarColecao("CPQD", ClasseColecao<cpqd::TqbkCPQDCollection>());
  f.RegistrarColecao("COPLAN", ClasseColecao<coplan::TqbkCOPLANCollection>());
  f.RegistrarColecao("EddyData", ClasseColecao<eddydata::TqbkEddyDataCollection>());
  f.RegistrarColecao("Prescon", ClasseColecao<prescon::TqbkPresconCollection>());
  f.RegistrarColecao("Obaratec", ClasseColecao<obaratec::TqbkObaratecCollection>());
  f.RegistrarColecao("Giap", ClasseColecao<giap::TqbkGiapCollection>());
  f.RegistrarColecao("Prodata", ClasseColecao<prodata::TqbkProdataCollection>());
  f.RegistrarColecao("Betha20", ClasseColecao<betha20::TqbkBetha20Collection>());
  f.RegistrarColecao("AstenNFSe", ClasseColecao<astennfse::TqbkAstenNFSeCollection>());
  f.RegistrarColecao("JGBaiao", ClasseColecao<jgbaiao::TqbkJGBaiaoCollection>());
  f.RegistrarColecao("EReceita", ClasseColecao<ereceita::TqbkEReceitaCollection>());
  f.RegistrarColecao("Fintel", ClasseColecao<fintel::TqbkFintelCollection>());
  f.RegistrarColecao("GovDigital", ClasseColecao<govdigital::TqbkGovDigitalCollection>());
  // The name has three S in a row, and so has the class, while the header is spelt
  // qbkIssSimplesCollection.h.
  f.RegistrarColecao("ISSSIMPLES", ClasseColecao<isssimples::TqbkISSSimplesCollection>());
  f.RegistrarColecao("Fiorilli", ClasseColecao<fiorilli::TqbkFiorilliCollection>());
  f.RegistrarColecao("SinSoft", ClasseColecao<sinsoft::TqbkSinSoftCollection>());
}

}  // namespace

// May be called any number of times and from several threads: the first call does the work and
// later ones return without touching the factory.
void RegistrarColecoesNFSe() {
  // Being static, the flag is one for the whole program and outlives each call. As a plain local
  // it would be new every time, and the list would be registered again on each call.
  static std::once_flag feito;
  // Threads that arrive while the first is still registering wait here, so on return the whole
  // list is in place. If the lambda throws, the flag stays unset and the exception reaches the
  // caller; the next call then starts again from the first row, with the rows added before the
  // failure already handed to the factory.
  std::call_once(feito, [] {
    // The factory comes from CollectionFactory() and is passed by reference, so the rows go into
    // that object and not into a copy. The print registration runs only after the last row has
    // been added without an exception.
    registrarTodas(CollectionFactory());
    // Every dispatching component created from now on owns a print object.
    RegistrarImpressaoNFSe();
  });
}

}  // namespace fb::nfse

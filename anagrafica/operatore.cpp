/*
 * Keeps an operator account in step with the account web service. Each operation calls WSinit,
 * fills a request from the object's fields through bindTo, makes one call inside a ServiceCall,
 * and copies the answer back through bindFrom or Setid. ServiceCall::check turns a failed call
 * into an OperatoreException, and answers that cannot be used throw with the fixed messages below.
 * Each ServiceCall releases the proxy's memory when it goes out of scope, so answers are read
 * before then. Lookup by user name runs from init to lista to listaSQL, then narrows the LIKE
 * result to one exact match.
 */
#include "operatore.h"

#include <memory>
#include <utility>

#include "accountlist.h"
#include "servicecall.h"
#include "soapaccountSOAPProxy.h"
#include "sqlfilter.h"

namespace {

// Exceptions built from these messages carry an empty code, unlike those from ServiceCall::check,
// which carry the service's failure code.
const char *const notFoundMessage = "Impossibile inizializzare operatore.\nUsername not found.";
const char *const loginMessage = "Impossibile effettuare il login.\nAccount operatore non trovato.";
const char *const noIdMessage = "Impossibile salvare operatore.\nIl servizio non ha restituito un id.";

} // namespace

Operatore::OperatoreException::OperatoreException(std::string code, std::string message)
    : Korvex2Exception(std::move(code), std::move(message))
{
}

Operatore::Operatore() = default;

// Throws rather than leaving a half-filled object when no operator has exactly this user name.
Operatore::Operatore(std::string username)
{
    if (!init(std::move(username)))
        throw OperatoreException(std::string(), notFoundMessage);
}

Operatore::~Operatore() = default;

// Takes over the account fields and the operator fields listed, the id through Setid; init uses it
// to adopt the matched record.
void Operatore::copyDataFrom(const Operatore &other)
{
    password = other.password;
    stato_account = other.stato_account;
    username = other.username;
    autorizzazioni = other.autorizzazioni;
    Setid(other.Getid());
    codice_operatore = other.codice_operatore;
    cognome = other.cognome;
    email = other.email;
    nome = other.nome;
    tel_cell = other.tel_cell;
    tel_fisso = other.tel_fisso;
}

bool Operatore::login(std::string username, std::string password)
{
    WSinit();
    account__Authentication request;
    request.isOperator = true;
    request.username = std::move(username);
    request.password = std::move(password);
    account__loginResponse response;

    // Whoever logs in waits for it: a shorter bound than other calls.
    korvexsoap::limitTimeouts(proxy, korvexsoap::loginTimeoutSeconds());
    // Made after limitTimeouts, right before the call, so the elapsed time reported on failure
    // counts only the call itself.
    ServiceCall call(proxy);
    call.check<OperatoreException>(proxy->login(&request, response));
    // No account, a bare account or a customer is a failed login.
    const account__Account *account = response.loginResponse;
    if (!account || account->soap_type() != SOAP_TYPE_account__Operatore)
        throw OperatoreException(std::string(), loginMessage);
    // The type check above makes the cast match the record's class; the answer is copied into this
    // object before the call's ServiceCall releases the proxy's memory on return.
    bindFrom(static_cast<const account__Operatore *>(account));
    return true;
}

bool Operatore::inserisci()
{
    WSinit();
    {
        // The inner block ends this ServiceCall, releasing its answer from the proxy, before
        // incrementaCodiceOperatore opens its own.
        account__Operatore record;
        bindTo(&record);
        account__inserisciOperatoreRequestType request;
        request.Operatore = &record;
        account__inserisciOperatoreResponse response;

        ServiceCall call(proxy);
        call.check<OperatoreException>(proxy->inserisciOperatore(&request, response));
        // An id of 0 or below counts as no id: an answer of 0 throws noIdMessage and leaves the
        // previous id in place.
        if (response.inserisciOperatoreResponse <= 0)
            throw OperatoreException(std::string(), noIdMessage);
        Setid(response.inserisciOperatoreResponse);
    }
    // The operator is in; a failure to advance the code counter still throws, with the
    // new id kept.
    incrementaCodiceOperatore();
    return true;
}

// Sends every field, id included, so the record with that id is the one updated; a false answer is
// returned, not thrown.
bool Operatore::modifica()
{
    WSinit();
    account__Operatore record;
    bindTo(&record);
    account__modificaOperatoreRequestType request;
    request.Operatore = &record;
    account__modificaOperatoreResponse response;

    ServiceCall call(proxy);
    call.check<OperatoreException>(proxy->modificaOperatore(&request, response));
    return response.modificaOperatoreResponse;
}

// Deletes by the current id alone; no other field is sent.
bool Operatore::cancella()
{
    WSinit();
    account__cancellaOperatoreResponse response;

    ServiceCall call(proxy);
    call.check<OperatoreException>(proxy->cancellaOperatore(Getid(), response));
    return response.cancellaOperatoreResponse;
}

// Passes valore to the service unchanged; the service decides what it is matched against.
bool Operatore::esiste(std::string valore)
{
    WSinit();
    account__esisteOperatoreResponse response;

    ServiceCall call(proxy);
    call.check<OperatoreException>(proxy->esisteOperatore(valore, response));
    return response.esisteOperatoreResponse;
}

// Only reads the next code; incrementaCodiceOperatore advances it, and inserisci calls that after
// a successful insert.
int Operatore::prossimoCodiceOperatore()
{
    WSinit();
    account__prossimoCodiceOperatoreResponse response;

    ServiceCall call(proxy);
    call.check<OperatoreException>(proxy->prossimoCodiceOperatore(response));
    return response.prossimoCodiceOperatoreResponse;
}

bool Operatore::incrementaCodiceOperatore()
{
    WSinit();
    account__incrementaCodiceOperatoreResponse response;

    ServiceCall call(proxy);
    call.check<OperatoreException>(proxy->incrementaCodiceOperatore(response));
    return response.incrementaCodiceOperatoreResponse;
}

// offset, length, filter and order go to the service as given; lista passes 0, 0 and an empty
// order.
std::vector<Account *> Operatore::listaSQL(int offset, int length, std::string filter,
                                           std::string order)
{
    WSinit();
    account__listaOperatoriRequestType request;
    request.offset = offset;
    request.length = length;
    request.filter = std::move(filter);
    request.order = std::move(order);
    account__listaOperatoriResponse response;

    ServiceCall call(proxy);
    call.check<OperatoreException>(proxy->listaOperatori(&request, response));

    // An answer without its list is an empty result.
    const account__listaOperatoriResponseType *list = response.listaOperatoriResponse;
    return list ? accountlist::fromRecords<Operatore>(list->Operatori) : std::vector<Account *>();
}

// Builds a LIKE filter from field and value pairs; a filter that likeFilter rejects throws with
// its error text before any service call.
std::vector<Account *> Operatore::lista(std::map<std::string, std::string> campi)
{
    korvexsoap::SqlFilter filter = korvexsoap::likeFilter(campi);
    if (!filter.ok())
        throw OperatoreException(std::string(), std::move(filter.error));
    return listaSQL(0, 0, std::move(filter.text), std::string());
}

bool Operatore::init(std::string username)
{
    // LIKE also matches patterns and, on some servers, other letter case: take the
    // operator whose user name is this very one.
    const std::unique_ptr<Operatore> match =
        accountlist::withUsername<Operatore>(lista({{"username", username}}), username);
    if (!match)
        return false;
    copyDataFrom(*match);
    return true;
}

// A null record leaves the object untouched.
void Operatore::bindFrom(const account__Operatore *record)
{
    if (!record)
        return;
    Setid(record->id);
    username = record->username;
    password = record->password;
    stato_account = record->stato_account;
    autorizzazioni = record->autorizzazioni;
    codice_operatore = record->codice_operatore;
    nome = record->nome;
    cognome = record->cognome;
    email = record->email;
    tel_fisso = record->tel_fisso;
    tel_cell = record->tel_cell;
}

// Fills every field of the record, id included; inserisci and modifica send this record. A null
// record is ignored.
void Operatore::bindTo(account__Operatore *record) const
{
    if (!record)
        return;
    record->id = Getid();
    record->username = username;
    record->password = password;
    record->stato_account = stato_account;
    record->autorizzazioni = autorizzazioni;
    record->codice_operatore = codice_operatore;
    record->nome = nome;
    record->cognome = cognome;
    record->email = email;
    record->tel_fisso = tel_fisso;
    record->tel_cell = tel_cell;
}

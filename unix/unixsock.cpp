// unixsock.cpp - TCP sockets as channels: clients that may connect in the
// background, servers listening on every address of a name, wrapping a
// connected descriptor, and the host's own name.
//
// A background connect walks the remote addresses, and for each the local
// ones of its family, one attempt at a time: each attempt that is still in
// progress returns to the event loop, and the socket's writability resumes
// the walk exactly where it stopped.  Until the walk ends the channel only
// remembers the watch mask and blocking mode it is asked for.
#include "interp/builtins.h"
#include "base/baseInt.h"
#include "fs/fsInt.h"
#include "io/ioInt.h"
#include "unixInt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kSocketBufferSize = 4096;
constexpr int kListenBacklog = 100;

constexpr int TCP_NONBLOCKING = 1 << 0;
constexpr int TCP_ASYNC_CONNECT = 1 << 1;

struct TcpState;

struct TcpFdList {
    TcpState *statePtr;
    int fd;
    TcpFdList *next;
};

struct TcpState {
    Rux_Channel channel;
    TcpFdList fds;
    int flags;
    Rux_TcpAcceptProc *acceptProc;
    Rux_ClientData acceptProcData;
    struct addrinfo *addrlist;
    struct addrinfo *addr;
    struct addrinfo *myaddrlist;
    struct addrinfo *myaddr;
    int filehandlers;
    int connectError;
    int cachedBlocking;
};

bool GotFlag(const TcpState *statePtr, int flag) { return (statePtr->flags & flag) != 0; }

TcpState *NewState() {
    auto *statePtr = reinterpret_cast<TcpState *>(Rux_Alloc(sizeof(TcpState)));
    memset(statePtr, 0, sizeof(TcpState));
    statePtr->fds.statePtr = statePtr;
    statePtr->fds.fd = -1;
    statePtr->cachedBlocking = RUX_MODE_BLOCKING;
    return statePtr;
}

std::string SocketName(const TcpState *statePtr) {
    char buf[32];
    snprintf(buf, sizeof buf, "sock%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(statePtr)));
    return buf;
}

// Raises the send and then the receive buffer of a socket to at least size
// bytes; a buffer already as large stays, and a refusal is no failure.
void SockMinimumBuffers(int fd, int size) {
    for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
        int current = 0;
        socklen_t length = sizeof current;
        if (getsockopt(fd, SOL_SOCKET, option, &current, &length) == 0 && current < size) {
            setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
        }
    }
}

// Resolves host and port; with willBind the IPv4 addresses come first, so a
// server on port 0 picks its port where every system has an address.
bool CreateSocketAddress(Rux_Interp *interp, struct addrinfo **listPtr, const char *host, int port,
                         bool willBind, std::string *errorPtr) {
    Rux_DString ds;
    const char *native = nullptr;
    if (host != nullptr) {
        native = Rux_UtfToExternalDString(nullptr, host, -1, &ds);
    }
    std::string portText = std::to_string(port);
    const char *service = (host == nullptr || port != 0) ? portText.c_str() : nullptr;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    if (interp != nullptr) {
        const char *family =
            Rux_GetVar2(interp, "::rux::unsupported::socketAF", nullptr, RUX_GLOBAL_ONLY);
        if (family != nullptr) {
            if (strcmp(family, "inet") == 0) {
                hints.ai_family = AF_INET;
            } else if (strcmp(family, "inet6") == 0) {
                hints.ai_family = AF_INET6;
            }
        }
    }
    hints.ai_socktype = SOCK_STREAM;
    if (willBind) {
        hints.ai_flags |= AI_PASSIVE;
    }
    int result = getaddrinfo(native, service, &hints, listPtr);
    int savedErrno = errno;
    if (host != nullptr) {
        Rux_DStringFree(&ds);
    }
    if (result != 0) {
        *listPtr = nullptr;
        *errorPtr = result == EAI_SYSTEM ? Rux_ErrnoMsg(savedErrno) : gai_strerror(result);
        if (result == EAI_SYSTEM) {
            Rux_SetErrno(savedErrno);
        }
        return false;
    }
    if (willBind) {
        struct addrinfo *v4 = nullptr, **v4Tail = &v4, *other = nullptr, **otherTail = &other;
        for (struct addrinfo *ai = *listPtr; ai != nullptr;) {
            struct addrinfo *next = ai->ai_next;
            ai->ai_next = nullptr;
            if (ai->ai_family == AF_INET) {
                *v4Tail = ai;
                v4Tail = &ai->ai_next;
            } else {
                *otherTail = ai;
                otherTail = &ai->ai_next;
            }
            ai = next;
        }
        *v4Tail = other;
        *listPtr = v4;
    }
    return true;
}

void TcpNotify(Rux_ClientData clientData, int mask) {
    Rux_NotifyChannel(static_cast<TcpState *>(clientData)->channel, mask);
}

void TcpWatchProc(Rux_ClientData instanceData, int mask) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    if (statePtr->acceptProc != nullptr) {
        return;
    }
    // Remembered always, so that the end of a background connect applies
    // what was asked for last.
    statePtr->filehandlers = mask;
    if (GotFlag(statePtr, TCP_ASYNC_CONNECT)) {
        return;
    }
    if (mask != 0) {
        Rux_CreateFileHandler(statePtr->fds.fd, mask, TcpNotify, statePtr);
    } else {
        Rux_DeleteFileHandler(statePtr->fds.fd);
    }
}

int CreateClientSocket(Rux_Interp *interp, TcpState *statePtr);

void TcpAsyncCallback(Rux_ClientData clientData, int) {
    CreateClientSocket(nullptr, static_cast<TcpState *>(clientData));
}

// One attempt per call on the way in; with the remote iterator set it is a
// resumption after a connect in progress ended.
int CreateClientSocket(Rux_Interp *interp, TcpState *statePtr) {
    bool resumed = statePtr->addr != nullptr;
    int status = -1;
    int lastError = ECONNREFUSED;
    if (resumed) {
        Rux_DeleteFileHandler(statePtr->fds.fd);
        int err = 0;
        socklen_t len = sizeof(err);
        if (getsockopt(statePtr->fds.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
            err = errno;
        }
        statePtr->connectError = err;
        lastError = err;
        if (err == 0) {
            status = 0;
        } else {
            statePtr->myaddr = statePtr->myaddr->ai_next;
        }
    } else {
        statePtr->addr = statePtr->addrlist;
        statePtr->myaddr = statePtr->myaddrlist;
    }
    for (; status != 0 && statePtr->addr != nullptr;
         statePtr->addr = statePtr->addr->ai_next, statePtr->myaddr = statePtr->myaddrlist) {
        for (; statePtr->myaddr != nullptr; statePtr->myaddr = statePtr->myaddr->ai_next) {
            struct addrinfo *addr = statePtr->addr, *myaddr = statePtr->myaddr;
            if (myaddr->ai_family != addr->ai_family) {
                continue;
            }
            if (statePtr->fds.fd >= 0) {
                close(statePtr->fds.fd);
                statePtr->fds.fd = -1;
            }
            int fd = socket(addr->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                lastError = errno;
                continue;
            }
            statePtr->fds.fd = fd;
            SockMinimumBuffers(fd, kSocketBufferSize);
            if (GotFlag(statePtr, TCP_ASYNC_CONNECT) &&
                RuxUnixSetBlockingMode(fd, RUX_MODE_NONBLOCKING) < 0) {
                lastError = errno;
                continue;
            }
            int reuse = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
            if (bind(fd, myaddr->ai_addr, myaddr->ai_addrlen) < 0) {
                lastError = errno;
                continue;
            }
            int result;
            do {
                result = connect(fd, addr->ai_addr, addr->ai_addrlen);
            } while (result < 0 && errno == EINTR && !GotFlag(statePtr, TCP_ASYNC_CONNECT));
            if (result == 0) {
                status = 0;
                break;
            }
            lastError = errno;
            if (errno == EINPROGRESS || (errno == EINTR && GotFlag(statePtr, TCP_ASYNC_CONNECT))) {
                Rux_CreateFileHandler(fd, RUX_WRITABLE | RUX_EXCEPTION, TcpAsyncCallback, statePtr);
                return RUX_OK;
            }
        }
        if (status == 0) {
            break;
        }
    }

    bool wasAsync = GotFlag(statePtr, TCP_ASYNC_CONNECT);
    statePtr->flags &= ~TCP_ASYNC_CONNECT;
    if (resumed) {
        // The walk is over: what the channel asked for meanwhile applies
        // now, and a script waiting for writability learns the outcome.
        if (status != 0 && statePtr->connectError == 0) {
            statePtr->connectError = lastError;
        }
        TcpWatchProc(statePtr, statePtr->filehandlers);
        if (statePtr->fds.fd >= 0) {
            RuxUnixSetBlockingMode(statePtr->fds.fd, statePtr->cachedBlocking);
        }
        Rux_NotifyChannel(statePtr->channel, RUX_WRITABLE);
        return RUX_OK;
    }
    if (status != 0) {
        if (interp != nullptr) {
            Rux_SetErrno(lastError);
            const char *message = Rux_PosixError(interp);
            RuxSetResultIfInterp(interp, {"couldn't open socket: ", message});
        }
        return RUX_ERROR;
    }
    // Connected at once although asked to connect in the background: the
    // descriptor goes back to the mode the channel believes it has.
    if (wasAsync) {
        RuxUnixSetBlockingMode(statePtr->fds.fd, statePtr->cachedBlocking);
    }
    return RUX_OK;
}

int WaitForConnect(TcpState *statePtr, int *errorCodePtr) {
    if (!GotFlag(statePtr, TCP_ASYNC_CONNECT)) {
        return 0;
    }
    int timeout = GotFlag(statePtr, TCP_NONBLOCKING) ? 0 : -1;
    int state = RuxUnixWaitForFile(statePtr->fds.fd, RUX_WRITABLE | RUX_EXCEPTION, timeout);
    if (state & RUX_EXCEPTION) {
        return -1;
    }
    if (state & RUX_WRITABLE) {
        // The attempt under way has ended, and with it the walk: a read or
        // write cannot wait for further addresses.  What the channel asked
        // for meanwhile applies now, as when the event loop ends the walk.
        Rux_DeleteFileHandler(statePtr->fds.fd);
        int err = 0;
        socklen_t len = sizeof(err);
        if (getsockopt(statePtr->fds.fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
            err = errno;
        }
        statePtr->flags &= ~TCP_ASYNC_CONNECT;
        TcpWatchProc(statePtr, statePtr->filehandlers);
        RuxUnixSetBlockingMode(statePtr->fds.fd, statePtr->cachedBlocking);
        if (err != 0) {
            statePtr->connectError = err;
            *errorCodePtr = errno = err;
            return -1;
        }
        return 0;
    }
    *errorCodePtr = errno = EAGAIN;
    return -1;
}

int TcpInputProc(Rux_ClientData instanceData, char *buf, int bufSize, int *errorCodePtr) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    *errorCodePtr = 0;
    if (WaitForConnect(statePtr, errorCodePtr) != 0) {
        return -1;
    }
    ssize_t n;
    do {
        n = recv(statePtr->fds.fd, buf, static_cast<size_t>(bufSize), 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        return static_cast<int>(n);
    }
    if (errno == ECONNRESET) {
        // A peer that went away is the end of the data, not a failure.
        return 0;
    }
    *errorCodePtr = errno;
    return -1;
}

int TcpOutputProc(Rux_ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    *errorCodePtr = 0;
    if (WaitForConnect(statePtr, errorCodePtr) != 0) {
        return -1;
    }
    ssize_t n;
    // MSG_NOSIGNAL: a peer that closed gives EPIPE here instead of a
    // signal that ends the whole process.
    do {
        n = send(statePtr->fds.fd, buf, static_cast<size_t>(toWrite), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errorCodePtr = errno;
        return -1;
    }
    return static_cast<int>(n);
}

int TcpCloseProc(Rux_ClientData instanceData, Rux_Interp *) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    int errorCode = 0;
    for (TcpFdList *fds = &statePtr->fds; fds != nullptr; fds = fds->next) {
        if (fds->fd < 0) {
            continue;
        }
        Rux_DeleteFileHandler(fds->fd);
        if (close(fds->fd) < 0) {
            errorCode = errno;
        }
    }
    for (TcpFdList *fds = statePtr->fds.next; fds != nullptr;) {
        TcpFdList *next = fds->next;
        Rux_Free(reinterpret_cast<char *>(fds));
        fds = next;
    }
    if (statePtr->addrlist != nullptr) {
        freeaddrinfo(statePtr->addrlist);
    }
    if (statePtr->myaddrlist != nullptr) {
        freeaddrinfo(statePtr->myaddrlist);
    }
    Rux_Free(reinterpret_cast<char *>(statePtr));
    return errorCode;
}

int TcpClose2Proc(Rux_ClientData instanceData, Rux_Interp *interp, int flags) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    int how;
    if (flags == RUX_CLOSE_READ) {
        how = SHUT_RD;
    } else if (flags == RUX_CLOSE_WRITE) {
        how = SHUT_WR;
    } else {
        if (interp != nullptr) {
            RuxSetResultIfInterp(interp, {"socket close2proc called bidirectionally"});
        }
        return RUX_ERROR;
    }
    return shutdown(statePtr->fds.fd, how) < 0 ? errno : 0;
}

int TcpBlockModeProc(Rux_ClientData instanceData, int mode) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    if (mode == RUX_MODE_BLOCKING) {
        statePtr->flags &= ~TCP_NONBLOCKING;
    } else {
        statePtr->flags |= TCP_NONBLOCKING;
    }
    statePtr->cachedBlocking = mode;
    if (GotFlag(statePtr, TCP_ASYNC_CONNECT)) {
        return 0;
    }
    if (RuxUnixSetBlockingMode(statePtr->fds.fd, mode) < 0) {
        return errno;
    }
    return 0;
}

int TcpGetHandleProc(Rux_ClientData instanceData, int, Rux_ClientData *handlePtr) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    *handlePtr = reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(statePtr->fds.fd));
    return RUX_OK;
}

bool IsWildcard(const struct sockaddr *addr) {
    if (addr->sa_family == AF_INET) {
        return reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr.s_addr == INADDR_ANY;
    }
    if (addr->sa_family == AF_INET6) {
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr);
    }
    return false;
}

// Three elements: numeric host, host name, port.
void TcpHostPortList(Rux_Interp *interp, Rux_DString *dsPtr, const struct sockaddr *addr,
                     socklen_t length) {
    char host[NI_MAXHOST], name[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(addr, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        host[0] = '\0';
        port[0] = '\0';
    }
    Rux_DStringAppendElement(dsPtr, host);
    bool numeric = IsWildcard(addr) ||
                   (interp != nullptr &&
                    Rux_GetVar2(interp, "::rux::unsupported::noReverseDNS", nullptr,
                                RUX_GLOBAL_ONLY) != nullptr) ||
                   getnameinfo(addr, length, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0;
    if (numeric) {
        Rux_DStringAppendElement(dsPtr, host);
    } else {
        Rux_DString utf;
        Rux_ExternalToUtfDString(nullptr, name, -1, &utf);
        Rux_DStringAppendElement(dsPtr, Rux_DStringValue(&utf));
        Rux_DStringFree(&utf);
    }
    Rux_DStringAppendElement(dsPtr, port);
}

bool OptionIs(const char *name, size_t len, const char *option) {
    return len > 1 && name[1] == option[1] && strncmp(name, option, len) == 0;
}

int TcpGetOptionProc(Rux_ClientData instanceData, Rux_Interp *interp, const char *optionName,
                     Rux_DString *dsPtr) {
    auto *statePtr = static_cast<TcpState *>(instanceData);
    size_t len = optionName != nullptr ? strlen(optionName) : 0;
    if (OptionIs(optionName, len, "-error")) {
        int err = 0;
        if (statePtr->connectError != 0) {
            err = statePtr->connectError;
            statePtr->connectError = 0;
        } else {
            socklen_t optlen = sizeof(err);
            if (getsockopt(statePtr->fds.fd, SOL_SOCKET, SO_ERROR, &err, &optlen) < 0) {
                err = errno;
            }
        }
        if (err != 0) {
            Rux_DStringAppend(dsPtr, Rux_ErrnoMsg(err), -1);
        }
        return RUX_OK;
    }
    if (len == 0 || OptionIs(optionName, len, "-peername")) {
        struct sockaddr_storage peer;
        socklen_t size = sizeof(peer);
        if (getpeername(statePtr->fds.fd, reinterpret_cast<struct sockaddr *>(&peer), &size) == 0) {
            if (len == 0) {
                Rux_DStringAppendElement(dsPtr, "-peername");
                Rux_DStringStartSublist(dsPtr);
            }
            TcpHostPortList(interp, dsPtr, reinterpret_cast<struct sockaddr *>(&peer), size);
            if (len == 0) {
                Rux_DStringEndSublist(dsPtr);
            } else {
                return RUX_OK;
            }
        } else if (len != 0) {
            if (interp != nullptr) {
                const char *message = Rux_PosixError(interp);
                RuxSetResultIfInterp(interp, {"can't get peername: ", message});
            }
            return RUX_ERROR;
        }
    }
    if (len == 0 || OptionIs(optionName, len, "-sockname")) {
        bool found = false;
        int lastErrno = 0;
        for (TcpFdList *fds = &statePtr->fds; fds != nullptr; fds = fds->next) {
            struct sockaddr_storage sock;
            socklen_t size = sizeof(sock);
            if (getsockname(fds->fd, reinterpret_cast<struct sockaddr *>(&sock), &size) < 0) {
                lastErrno = errno;
                continue;
            }
            if (!found) {
                if (len == 0) {
                    Rux_DStringAppendElement(dsPtr, "-sockname");
                    Rux_DStringStartSublist(dsPtr);
                }
                found = true;
            }
            TcpHostPortList(interp, dsPtr, reinterpret_cast<struct sockaddr *>(&sock), size);
        }
        if (found) {
            if (len == 0) {
                Rux_DStringEndSublist(dsPtr);
            } else {
                return RUX_OK;
            }
        } else {
            if (interp != nullptr) {
                Rux_SetErrno(lastErrno);
                const char *message = Rux_PosixError(interp);
                RuxSetResultIfInterp(interp, {"can't get sockname: ", message});
            }
            return RUX_ERROR;
        }
    }
    if (len > 0) {
        return Rux_BadChannelOption(interp, optionName, "peername sockname");
    }
    return RUX_OK;
}

const Rux_ChannelType tcpChannelType = {
    "tcp",            RUX_CHANNEL_VERSION_5, TcpCloseProc,
    TcpInputProc,     TcpOutputProc,         nullptr,
    nullptr,          TcpGetOptionProc,      TcpWatchProc,
    TcpGetHandleProc, TcpClose2Proc,         TcpBlockModeProc,
    nullptr,          nullptr,               nullptr,
    nullptr,          nullptr,
};

Rux_Channel MakeChannelWithTranslation(TcpState *statePtr, int mode) {
    std::string name = SocketName(statePtr);
    statePtr->channel = Rux_CreateChannel(&tcpChannelType, name.c_str(), statePtr, mode);
    if (Rux_SetChannelOption(nullptr, statePtr->channel, "-translation", "auto crlf") != RUX_OK) {
        Rux_Close(nullptr, statePtr->channel);
        return nullptr;
    }
    return statePtr->channel;
}

void TcpAccept(Rux_ClientData data, int) {
    auto *fds = static_cast<TcpFdList *>(data);
    TcpState *serverPtr = fds->statePtr;
    struct sockaddr_storage addr;
    socklen_t length = sizeof(addr);
    int newsock;
    do {
        newsock = accept4(fds->fd, reinterpret_cast<struct sockaddr *>(&addr), &length, SOCK_CLOEXEC);
    } while (newsock < 0 && errno == EINTR);
    if (newsock < 0) {
        return;
    }
    TcpState *newPtr = NewState();
    newPtr->fds.fd = newsock;
    Rux_Channel chan = MakeChannelWithTranslation(newPtr, RUX_READABLE | RUX_WRITABLE);
    if (chan == nullptr) {
        return;
    }
    if (serverPtr->acceptProc != nullptr) {
        char host[NI_MAXHOST], port[NI_MAXSERV];
        if (getnameinfo(reinterpret_cast<struct sockaddr *>(&addr), length, host, sizeof host,
                        port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            host[0] = '\0';
            strcpy(port, "0");
        }
        serverPtr->acceptProc(serverPtr->acceptProcData, chan, host, atoi(port));
    }
}

void InitializeHostName(char **valuePtr, int *lengthPtr, Rux_Encoding *encodingPtr) {
    std::string native;
    struct utsname u;
    if (uname(&u) == 0) {
        native = u.nodename;
        struct hostent *hp = RuxpGetHostByName(u.nodename);
        if (hp == nullptr) {
            const char *dot = strchr(u.nodename, '.');
            if (dot != nullptr) {
                std::string shortName(u.nodename, static_cast<size_t>(dot - u.nodename));
                hp = RuxpGetHostByName(shortName.c_str());
            }
        }
        if (hp != nullptr && hp->h_name != nullptr) {
            native = hp->h_name;
        }
    }
    Rux_Encoding encoding = Rux_GetEncoding(nullptr, nullptr);
    Rux_DString ds;
    Rux_ExternalToUtfDString(encoding, native.data(), static_cast<int>(native.size()), &ds);
    *lengthPtr = Rux_DStringLength(&ds);
    *valuePtr = Rux_Alloc(static_cast<unsigned>(*lengthPtr) + 1);
    memcpy(*valuePtr, Rux_DStringValue(&ds), static_cast<size_t>(*lengthPtr) + 1);
    Rux_DStringFree(&ds);
    *encodingPtr = encoding;
}

ProcessGlobalValue hostName = {0, 0, nullptr, nullptr, InitializeHostName, nullptr, nullptr};

} // namespace

extern "C" {

int RuxSockGetPort(Rux_Interp *interp, const char *string, const char *proto, int *portPtr) {
    if (Rux_GetInt(nullptr, string, portPtr) != RUX_OK) {
        Rux_DString ds;
        const char *native = Rux_UtfToExternalDString(nullptr, string, -1, &ds);
        struct servent entry, *found = nullptr;
        char buffer[1024];
        getservbyname_r(native, proto, &entry, buffer, sizeof buffer, &found);
        Rux_DStringFree(&ds);
        if (found != nullptr) {
            *portPtr = ntohs(static_cast<uint16_t>(found->s_port));
            return RUX_OK;
        }
        if (Rux_GetInt(interp, string, portPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    if (*portPtr > 0xFFFF) {
        RuxSetResultIfInterp(interp, {"couldn't open socket: port number too high"});
        return RUX_ERROR;
    }
    // A negative number would reach the resolver as a service text it
    // rejects with a message about services; say what is wrong instead.
    if (*portPtr < 0) {
        RuxSetResultIfInterp(interp, {"couldn't open socket: port number too low"});
        return RUX_ERROR;
    }
    return RUX_OK;
}

Rux_Channel Rux_OpenTcpClient(Rux_Interp *interp, int port, const char *host, const char *myaddr,
                              int myport, int async) {
    struct addrinfo *addrlist = nullptr, *myaddrlist = nullptr;
    std::string error;
    if (!CreateSocketAddress(interp, &addrlist, host, port, false, &error) ||
        !CreateSocketAddress(interp, &myaddrlist, myaddr, myport, true, &error)) {
        if (addrlist != nullptr) {
            freeaddrinfo(addrlist);
        }
        if (interp != nullptr) {
            RuxSetResultIfInterp(interp, {"couldn't open socket: ", error});
        }
        return nullptr;
    }
    TcpState *statePtr = NewState();
    statePtr->flags = async ? TCP_ASYNC_CONNECT : 0;
    statePtr->addrlist = addrlist;
    statePtr->myaddrlist = myaddrlist;
    if (CreateClientSocket(interp, statePtr) != RUX_OK) {
        TcpCloseProc(statePtr, nullptr);
        return nullptr;
    }
    return MakeChannelWithTranslation(statePtr, RUX_READABLE | RUX_WRITABLE);
}

Rux_Channel RuxpMakeTcpClientChannelMode(Rux_ClientData sock, int mode) {
    TcpState *statePtr = NewState();
    statePtr->fds.fd = static_cast<int>(reinterpret_cast<intptr_t>(sock));
    return MakeChannelWithTranslation(statePtr, mode);
}

Rux_Channel Rux_MakeTcpClientChannel(Rux_ClientData sock) {
    return RuxpMakeTcpClientChannelMode(sock, RUX_READABLE | RUX_WRITABLE);
}

Rux_Channel Rux_OpenTcpServer(Rux_Interp *interp, int port, const char *myHost,
                              Rux_TcpAcceptProc *acceptProc, Rux_ClientData acceptProcData) {
    struct addrinfo *addrlist = nullptr;
    std::string error;
    if (!CreateSocketAddress(interp, &addrlist, myHost, port, true, &error)) {
        if (interp != nullptr) {
            RuxSetResultIfInterp(interp, {"couldn't open socket: ", error});
        }
        return nullptr;
    }
    // Only the first failure of the furthest stage any address reached is
    // worth reporting.
    enum { STAGE_NONE, STAGE_SOCKET, STAGE_BIND, STAGE_LISTEN };
    int howfar = STAGE_NONE, myErrno = 0;
    int chosenport = 0;
    TcpState *statePtr = nullptr;
    auto remember = [&](int stage) {
        if (howfar < stage) {
            howfar = stage;
            myErrno = errno;
        }
    };
    for (struct addrinfo *ai = addrlist; ai != nullptr; ai = ai->ai_next) {
        int sock = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            remember(STAGE_SOCKET);
            continue;
        }
        SockMinimumBuffers(sock, kSocketBufferSize);
        int reuse = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        if (ai->ai_family == AF_INET6) {
            // The IPv4 socket of the same port is another entry; the IPv6
            // one must not claim IPv4 too, or its bind fails.
            int only = 1;
            setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
        }
        if (port == 0 && chosenport != 0) {
            if (ai->ai_family == AF_INET) {
                reinterpret_cast<struct sockaddr_in *>(ai->ai_addr)->sin_port =
                    htons(static_cast<uint16_t>(chosenport));
            } else if (ai->ai_family == AF_INET6) {
                reinterpret_cast<struct sockaddr_in6 *>(ai->ai_addr)->sin6_port =
                    htons(static_cast<uint16_t>(chosenport));
            }
        }
        if (bind(sock, ai->ai_addr, ai->ai_addrlen) < 0) {
            remember(STAGE_BIND);
            close(sock);
            continue;
        }
        if (port == 0 && chosenport == 0) {
            struct sockaddr_storage sockname;
            socklen_t namelen = sizeof(sockname);
            if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&sockname), &namelen) == 0) {
                if (sockname.ss_family == AF_INET) {
                    chosenport = ntohs(reinterpret_cast<struct sockaddr_in *>(&sockname)->sin_port);
                } else if (sockname.ss_family == AF_INET6) {
                    chosenport = ntohs(reinterpret_cast<struct sockaddr_in6 *>(&sockname)->sin6_port);
                }
            }
        }
        if (listen(sock, kListenBacklog) < 0) {
            remember(STAGE_LISTEN);
            close(sock);
            continue;
        }
        TcpFdList *fds;
        if (statePtr == nullptr) {
            statePtr = NewState();
            statePtr->acceptProc = acceptProc;
            statePtr->acceptProcData = acceptProcData;
            fds = &statePtr->fds;
        } else {
            fds = reinterpret_cast<TcpFdList *>(Rux_Alloc(sizeof(TcpFdList)));
            fds->statePtr = statePtr;
            fds->next = nullptr;
            TcpFdList *last = &statePtr->fds;
            while (last->next != nullptr) {
                last = last->next;
            }
            last->next = fds;
        }
        fds->fd = sock;
        Rux_CreateFileHandler(sock, RUX_READABLE, TcpAccept, fds);
    }
    freeaddrinfo(addrlist);
    if (statePtr != nullptr) {
        std::string name = SocketName(statePtr);
        statePtr->channel = Rux_CreateChannel(&tcpChannelType, name.c_str(), statePtr, 0);
        return statePtr->channel;
    }
    if (interp != nullptr) {
        Rux_SetErrno(myErrno);
        const char *message = Rux_PosixError(interp);
        RuxSetResultIfInterp(interp, {"couldn't open socket: ", message});
    }
    return nullptr;
}

const char *Rux_GetHostName(void) { return Rux_GetString(RuxGetProcessGlobalValue(&hostName)); }

void RuxpFinalizeSockets(void) {}

// Sockets are always there on this platform.
int RuxpHasSockets(Rux_Interp *) { return 0; }

int RuxSockMinimumBuffers(void *sock, int size) {
    SockMinimumBuffers(static_cast<int>(reinterpret_cast<intptr_t>(sock)), size);
    return RUX_OK;
}

} // extern "C"

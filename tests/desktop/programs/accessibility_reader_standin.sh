#!/usr/bin/env bash
# Stands in for quorvel-accessibility: the Nth start follows FOLDER/reader-N.txt, one action for each request
# that expects a reply, and writes every request it reads to FOLDER/requests-N.txt.
#   reply JSON    answers with JSON as the result
#   lost JSON     answers with JSON and says the bus is lost, then ends
#   garble        answers with a line that is not JSON
#   hang          never answers
#   end           ends without answering
# It ends when its script does.
set -u
folder=$1
start=$(($(cat "$folder/starts" 2>/dev/null || echo 0) + 1))
echo "$start" >"$folder/starts"
exec 3<"$folder/reader-$start.txt"
while IFS= read -r request; do
    echo "$request" >>"$folder/requests-$start.txt"
    case $request in *'"call":"release"'*) continue ;; esac
    id=$(sed -E 's/.*"id":([0-9]+).*/\1/' <<<"$request")
    read -r action result <&3 || exit 0
    case $action in
    reply) echo "{\"id\":$id,\"result\":$result}" ;;
    lost) echo "{\"id\":$id,\"lost\":true,\"result\":$result}" && exit 0 ;;
    garble) echo "{\"id\":$id,\"result\"" ;;
    hang) exec sleep infinity ;;
    end) exit 0 ;;
    esac
done
